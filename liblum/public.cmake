# The public archive, liblum.a, and its installation. It holds one object,
# made from lum's archive by partial_link.cmake: the functions of
# exported_symbols.txt are its only global symbols. Consumers write
# #include <liblum/liblum.h>, so its headers sit in a liblum/ folder, here in
# the build tree as once installed.
include(GNUInstallDirs)

set(lum_public_object ${CMAKE_CURRENT_BINARY_DIR}/public/liblum.o)
set(lum_exported_symbols ${CMAKE_CURRENT_SOURCE_DIR}/exported_symbols.txt)
add_custom_command(
  OUTPUT ${lum_public_object}
  COMMAND ${CMAKE_COMMAND} -DLINKER=${CMAKE_LINKER} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY}
          -DARCHIVE=$<TARGET_FILE:lum> -DLIST=${lum_exported_symbols}
          -DOUTPUT=${lum_public_object} -P ${CMAKE_CURRENT_SOURCE_DIR}/partial_link.cmake
  DEPENDS lum $<TARGET_FILE:lum> ${lum_exported_symbols}
          ${CMAKE_CURRENT_SOURCE_DIR}/partial_link.cmake
          ${CMAKE_CURRENT_SOURCE_DIR}/exported_symbols.cmake
  COMMENT "Making the public object of liblum.a"
  VERBATIM)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/public)

add_library(liblum STATIC ${lum_public_object})
set_target_properties(liblum PROPERTIES OUTPUT_NAME lum LINKER_LANGUAGE CXX)
foreach(header liblum.h lum_printf.h)
  configure_file(includes/${header} ${CMAKE_CURRENT_BINARY_DIR}/include/liblum/${header} COPYONLY)
endforeach()
# The headers are C++ and use [[nodiscard]].
target_compile_features(liblum INTERFACE cxx_std_17)
target_include_directories(liblum INTERFACE
  $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS liblum EXPORT liblumTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES includes/liblum.h includes/lum_printf.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/liblum)
