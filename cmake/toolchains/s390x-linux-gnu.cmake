# Cross build for IBM Z Linux (big-endian) with Debian's g++-s390x-linux-gnu,
# run here under qemu-user (Debian's qemu-user).
#
#   cmake -S . -B build/s390x --toolchain cmake/toolchains/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LUM_TARGET_TRIPLE s390x-linux-gnu)
set(LUM_TARGET_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
