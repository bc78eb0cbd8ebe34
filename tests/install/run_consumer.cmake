# Runs a consumer program and fails unless it exits 0 having written exactly
# expected_output.txt.
#
#   cmake -DPROGRAM=path [-DEMULATOR=qemu-...] -P run_consumer.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${EMULATOR} ${PROGRAM}
                OUTPUT_VARIABLE output RESULT_VARIABLE status)
file(READ ${CMAKE_CURRENT_LIST_DIR}/expected_output.txt expected)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}, output: ${output}")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} wrote\n${output}instead of\n${expected}")
endif()
