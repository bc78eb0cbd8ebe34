# find_package(liblum): the imported target liblum::liblum, the static
# archive liblum.a with the include directory that holds liblum/liblum.h and
# liblum/lum_printf.h; the headers are C++ and need C++17.
include("${CMAKE_CURRENT_LIST_DIR}/liblumTargets.cmake")
