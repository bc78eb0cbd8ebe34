# Helpers shared by the build of the public archive (partial_link.cmake) and
# its tests (tests/liblum/exported_symbols_check.cmake, foreign_symbols.cmake).

# The names of liblum/exported_symbols.txt, without comments or blank lines.
function(lum_exported_names list_file out)
  file(STRINGS "${list_file}" lines REGEX "^[A-Za-z_]")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The names of the symbols that the target's nm lists for FILE with the
# options in the list OPTIONS (--defined-only, --undefined-only, -g).
function(lum_symbols nm file options out)
  execute_process(COMMAND ${nm} ${options} --format=posix ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${nm} could not read ${file}")
  endif()
  # "name type [value size]" per symbol; an archive adds "archive[member]:".
  string(REGEX MATCHALL "(^|\n)[^ \n]+ [A-Za-z]" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The global symbols that FILE defines.
function(lum_global_definitions nm file out)
  lum_symbols(${nm} ${file} "-g;--defined-only" names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The function name that SYMBOL stands for: a free function's Itanium-mangled
# name is _Z, the name's length and the name, then its parameters; a name
# within a namespace or class (_ZN...) or of internal linkage is returned
# whole, so that it matches no name of the list.
function(lum_function_name symbol out)
  set(name "${symbol}")
  if(symbol MATCHES "^_Z([0-9]+)")
    string(LENGTH "${CMAKE_MATCH_0}" prefix_length)
    string(SUBSTRING "${symbol}" ${prefix_length} ${CMAKE_MATCH_1} name)
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Sorts the global symbols that FILE defines by the list LIST_FILE: those
# that stand for a listed function go to exported (with their function names
# in names, in the same order, a name twice when defined twice), the rest to
# others; the listed functions FILE does not define go to missing.
function(lum_sort_definitions nm file list_file exported names others missing)
  lum_exported_names(${list_file} wanted)
  lum_global_definitions(${nm} ${file} defined)
  set(found_symbols "")
  set(found_names "")
  set(other_symbols "")
  foreach(symbol IN LISTS defined)
    lum_function_name(${symbol} name)
    if(name IN_LIST wanted)
      list(APPEND found_symbols "${symbol}")
      list(APPEND found_names "${name}")
    else()
      list(APPEND other_symbols "${symbol}")
    endif()
  endforeach()
  set(lacking "")
  foreach(name IN LISTS wanted)
    if(NOT name IN_LIST found_names)
      list(APPEND lacking "${name}")
    endif()
  endforeach()
  set(${exported} "${found_symbols}" PARENT_SCOPE)
  set(${names} "${found_names}" PARENT_SCOPE)
  set(${others} "${other_symbols}" PARENT_SCOPE)
  set(${missing} "${lacking}" PARENT_SCOPE)
endfunction()
