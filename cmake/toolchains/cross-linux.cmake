# What every cross build of ours shares: Debian's cross compilers for
# LUM_TARGET_TRIPLE, its sysroot, the emulator that runs the target's binaries
# when LUM_TARGET_EMULATOR names one, and GoogleTest built for the target from
# Debian's googletest sources (the machine's own libgtest is for x86-64).
set(LUM_SYSROOT /usr/${LUM_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${LUM_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUM_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH ${LUM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(DEFINED LUM_TARGET_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUM_TARGET_EMULATOR} -L ${LUM_SYSROOT})
endif()
set(LUM_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
