# Removes every file that the last install from this build tree put, as
# install_manifest.txt lists them, within the DESTDIR of the environment as
# the install was; then the package's own folders, named liblum, once empty.
#
#   DESTDIR=... cmake -DMANIFEST=install_manifest.txt -P uninstall.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: no ${MANIFEST} (make install writes it)")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(listed IN LISTS installed)
  set(file "$ENV{DESTDIR}${listed}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(folder_name "${folder}" NAME)
  file(GLOB left "${folder}/*")
  if(folder_name STREQUAL "liblum" AND IS_DIRECTORY "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
file(REMOVE "${MANIFEST}")
