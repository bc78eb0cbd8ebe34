# Fails unless the global symbols that ARCHIVE defines are exactly the
# functions of liblum/exported_symbols.txt, each of them once: no internal
# step, helper or variable of the library may be seen by a consumer's link.
#
#   cmake -DNM=nm -DARCHIVE=liblum.a -DLIST=exported_symbols.txt -P exported_symbols_check.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../liblum/exported_symbols.cmake)

lum_sort_definitions(${NM} ${ARCHIVE} ${LIST} exported names unexpected missing)
# A function defined twice is one definition too many.
set(seen "")
foreach(name IN LISTS names)
  if(name IN_LIST seen)
    list(APPEND unexpected "${name}")
  endif()
  list(APPEND seen "${name}")
endforeach()
if(unexpected OR missing)
  list(JOIN unexpected " " unexpected_text)
  list(JOIN missing " " missing_text)
  message(FATAL_ERROR "${ARCHIVE} defines beyond its list: ${unexpected_text}; "
                      "lacks: ${missing_text}")
endif()
