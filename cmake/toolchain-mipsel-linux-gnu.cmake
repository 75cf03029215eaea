# Little-endian 32-bit MIPS routers, with Debian's cross compiler
# (package g++-mipsel-linux-gnu). tools/cross mipsel builds with it.
set(ORVANE_TARGET mipsel-linux-gnu)
set(ORVANE_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mips-common.cmake)
