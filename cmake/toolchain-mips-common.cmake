# What the two MIPS toolchain files share; ORVANE_TARGET and ORVANE_QEMU are set.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER ${ORVANE_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${ORVANE_TARGET}-g++)

# The target's libraries: the cross C library, and libcrypt, libmd and libnl, which
# Debian does not ship for every MIPS target: tools/cross builds them from
# Debian's sources into ORVANE_TARGET_LIBS (include/, lib/).
set(ORVANE_TARGET_LIBS "" CACHE PATH "prefix holding the target's libcrypt, libmd and libnl")
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_TARGET} ${ORVANE_TARGET_LIBS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Code for executables, not shared libraries: direct calls and absolute
# addresses in place of loads through the global offset table (100 KB less
# on MIPS, and faster). Such code cannot go into a position-independent
# executable, so none is made (CMakeLists.txt applies both to every target).
set(ORVANE_TARGET_CODE_OPTIONS -mno-shared -mplt)
set(ORVANE_TARGET_LINK_OPTIONS -no-pie)

# Routers have little flash: drop the code and data nothing references.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

# Test programs run under qemu-user; -L serves the ones that are not static.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANE_QEMU} -L /usr/${ORVANE_TARGET})
