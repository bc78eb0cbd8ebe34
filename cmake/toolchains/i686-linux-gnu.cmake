# Cross build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu. The
# binaries run here natively: they name the cross sysroot's loader and find
# its libraries through their rpath, so the machine needs no 32-bit libraries
# of its own.
#
#   cmake -S . -B build/i686 --toolchain cmake/toolchains/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LUM_TARGET_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${LUM_SYSROOT}/lib/ld-linux.so.2 -Wl,-rpath=${LUM_SYSROOT}/lib")
