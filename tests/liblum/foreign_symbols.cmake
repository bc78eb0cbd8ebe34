# Fails when the archive ARCHIVE asks for a symbol that it does not define
# itself and that is not on the list below: the library is meant to call the
# platform for memory and output only, and a compiler that turns one of its
# loops into a call to the C library would otherwise go unnoticed.
#
#   cmake -DNM=nm -DARCHIVE=liblum.a [-DPROCESSOR=i686] -P foreign_symbols.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../liblum/exported_symbols.cmake)

set(allowed
  malloc free write
  # __builtin_cpu_supports reads the processor's features from these.
  __cpu_model __cpu_indicator_init
  # The linker's own, through which position-independent code reaches them.
  _GLOBAL_OFFSET_TABLE_)
# The compiler's runtime helpers that a target's code calls, never a function
# of the C library: on 32-bit x86, 64-bit division and bit counts; on aarch64,
# the outline atomics that stand for the atomic instructions.
if(PROCESSOR MATCHES "^i[3-6]86$")
  list(APPEND allowed __udivdi3 __umoddi3 __udivmoddi4 __divdi3 __moddi3 __ctzdi2)
elseif(PROCESSOR STREQUAL "aarch64")
  set(allowed_pattern "^__aarch64_(cas|swp|ldadd|ldclr|ldeor|ldset)[0-9]+_(relax|acq|rel|acq_rel)$")
endif()

lum_symbols(${NM} ${ARCHIVE} --undefined-only undefined)
lum_symbols(${NM} ${ARCHIVE} --defined-only defined)
set(foreign "")
foreach(name IN LISTS undefined)
  if(allowed_pattern AND name MATCHES "${allowed_pattern}")
    continue()
  endif()
  if(NOT name IN_LIST defined AND NOT name IN_LIST allowed)
    list(APPEND foreign "${name}")
  endif()
endforeach()
if(foreign)
  list(JOIN foreign " " foreign_text)
  message(FATAL_ERROR "${ARCHIVE} calls what it must not: ${foreign_text}")
endif()
