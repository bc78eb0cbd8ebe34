# Makes the public object of liblum.a from the archive of every member:
# one partial link joins the members, so that their calls to one another
# are settled inside it, and objcopy then leaves global only the functions
# of exported_symbols.txt. A consumer may so define a name of the library's
# own steps (next_word, in_set, ...) without a clash; hidden visibility would
# not do that for a static archive, whose globals all meet the consumer's.
#
#   cmake -DLINKER=ld -DNM=nm -DOBJCOPY=objcopy -DARCHIVE=liblum_internal.a
#         -DLIST=exported_symbols.txt -DOUTPUT=liblum.o -P partial_link.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/exported_symbols.cmake)

set(joined "${OUTPUT}.joined")
set(keep_file "${OUTPUT}.keep")
execute_process(COMMAND ${LINKER} -r -o ${joined} --whole-archive ${ARCHIVE} --no-whole-archive
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the partial link of ${ARCHIVE} failed")
endif()

# The list names functions; the object holds their mangled names, which
# differ between targets (size_t, va_list), so they are looked up here.
lum_sort_definitions(${NM} ${joined} ${LIST} keep found others missing)
if(missing)
  list(JOIN missing " " missing_text)
  message(FATAL_ERROR "${ARCHIVE} does not define ${missing_text}, which ${LIST} exports")
endif()

# The section groups go too: a group whose symbol is now local (an inline
# function's copy, i686's __x86.get_pc_thunk.*) would still be dropped in
# favour of a consumer's group of the same name, leaving this object's calls
# to it pointing into a discarded section.
list(JOIN keep "\n" keep_text)
file(WRITE ${keep_file} "${keep_text}\n")
execute_process(COMMAND ${OBJCOPY} --keep-global-symbols=${keep_file} --remove-section=.group
                        ${joined} ${OUTPUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJCOPY} could not localise the symbols of ${joined}")
endif()
file(REMOVE ${joined})
