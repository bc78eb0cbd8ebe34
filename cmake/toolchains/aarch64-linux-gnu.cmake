# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu. The
# programs and the tests run here under qemu-user (Debian's qemu-user), with
# the cross sysroot as their root for the loader and the shared libraries.
#
#   cmake -S . -B build/aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LUM_TARGET_TRIPLE aarch64-linux-gnu)
set(LUM_TARGET_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
