# Big-endian 32-bit MIPS routers, with Debian's cross compiler
# (package g++-mips-linux-gnu). tools/cross mips builds with it.
set(ORVANE_TARGET mips-linux-gnu)
set(ORVANE_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mips-common.cmake)
