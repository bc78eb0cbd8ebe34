# Fails unless the global symbols that ARCHIVE defines are exactly the
# functions of liblum/exported_symbols.txt, each of them once: no internal
# step, helper or variable of the library may be seen by a consumer's link.
#
#   cmake -DNM=nm -DARCHIVE=liblum.a -DLIST=exported_symbols.txt -P exported_symbols_check.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../liblum/exported_symbols.cmake)

lum_exported_names(${LIST} wanted)
lum_global_definitions(${NM} ${ARCHIVE} defined)
set(seen "")
set(unexpected "")
foreach(symbol IN LISTS defined)
  lum_function_name(${symbol} name)
  if(name IN_LIST wanted AND NOT name IN_LIST seen)
    list(APPEND seen "${name}")
  else()
    list(APPEND unexpected "${symbol}")
  endif()
endforeach()
set(missing "")
foreach(name IN LISTS wanted)
  if(NOT name IN_LIST seen)
    list(APPEND missing "${name}")
  endif()
endforeach()
if(unexpected OR missing)
  list(JOIN unexpected " " unexpected_text)
  list(JOIN missing " " missing_text)
  message(FATAL_ERROR "${ARCHIVE} defines beyond its list: ${unexpected_text}; "
                      "lacks: ${missing_text}")
endif()
