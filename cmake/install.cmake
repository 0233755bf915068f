# Installation as a Linux library: the versioned shared library with its
# SONAME links, the public header, the report program beside the library
# (the library starts it from its own directory), a pkg-config file and a
# CMake package with the imported target GlanboxMsgHandle::GlanboxMsgHandle.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS GlanboxMsgHandle EXPORT GlanboxMsgHandleTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/glanboxmsghandle.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS GlanboxDataReport RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/GlanboxMsgHandle)
install(EXPORT GlanboxMsgHandleTargets NAMESPACE GlanboxMsgHandle:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/GlanboxMsgHandleConfig.cmake.in
  ${CMAKE_BINARY_DIR}/GlanboxMsgHandleConfig.cmake INSTALL_DESTINATION ${package_dir})
# The package's version is the ABI's: find_package(GlanboxMsgHandle 11) keeps
# finding the library while its exports stay those of ABI 11.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/GlanboxMsgHandleConfigVersion.cmake
  VERSION ${GLANBOX_ABI_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/GlanboxMsgHandleConfig.cmake
  ${CMAKE_BINARY_DIR}/GlanboxMsgHandleConfigVersion.cmake DESTINATION ${package_dir})

# The .pc file finds its prefix from where it lies, so --prefix at install
# time is honoured.
file(RELATIVE_PATH GLANBOX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" GLANBOX_PC_TO_PREFIX "${GLANBOX_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/glanboxmsghandle.pc.in ${CMAKE_BINARY_DIR}/glanboxmsghandle.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/glanboxmsghandle.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
