# Fails unless each object of a primitive with a NEON path holds NEON
# instructions, ones on the 16-byte vector registers: the path is then really
# vector code, not a loop that the compiler was left to vectorise or not.
#
#   cmake -DOBJDUMP=aarch64-linux-gnu-objdump -DOBJECTS="a.o|b.o" -P neon_instructions.cmake

cmake_minimum_required(VERSION 3.25)

set(neon_primitives lum_strlen lum_strchr lum_strcmp lum_memset lum_memmove)

string(REPLACE "|" ";" objects "${OBJECTS}")
foreach(primitive IN LISTS neon_primitives)
  set(object "")
  foreach(candidate IN LISTS objects)
    if(candidate MATCHES "/${primitive}\\.cpp\\.o$")
      set(object "${candidate}")
    endif()
  endforeach()
  if(NOT object)
    message(FATAL_ERROR "no object of ${primitive} among the library's")
  endif()
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${object}")
  endif()
  # An instruction on a vector register: an operand such as v3.16b, or q3
  # for a whole one loaded or stored.
  string(REGEX MATCHALL "\t[a-z0-9]+\t(q[0-9]+,|[^\n]*[ []q[0-9]+[],]|[^\n]*v[0-9]+\\.(16b|8b|8h))"
         neon "${listing}")
  list(LENGTH neon count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${primitive}'s object holds no NEON instruction")
  endif()
  message(STATUS "${primitive}: ${count} NEON instructions")
endforeach()
