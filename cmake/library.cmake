# The library: one set of objects, linked twice.
#  - glanbox_core: a static archive that white-box tests and benchmarks link;
#  - GlanboxMsgHandle: the shared library a host loads, exporting only the
#    functions of include/glanboxmsghandle.h.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
file(GLOB_RECURSE GLANBOX_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER GLANBOX_SOURCES EXCLUDE REGEX "/src/platform/")

# The version is written once, in project(), and reaches the code from here.
configure_file(${CMAKE_SOURCE_DIR}/src/common/version.h.in ${CMAKE_BINARY_DIR}/generated/common/version.h @ONLY)

add_library(glanbox_objects OBJECT ${GLANBOX_SOURCES})
target_include_directories(glanbox_objects PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src
                           ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(glanbox_objects PUBLIC GLANBOX_BUILDING_LIBRARY)
set_target_properties(glanbox_objects PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
find_package(OpenSSL REQUIRED)
target_link_libraries(glanbox_objects PUBLIC glanbox_platform PkgConfig::CURL PkgConfig::CJSON OpenSSL::SSL OpenSSL::Crypto)

add_library(glanbox_core STATIC $<TARGET_OBJECTS:glanbox_objects>)
target_link_libraries(glanbox_core PUBLIC glanbox_objects)

# Names of the functions that header declares on lines beginning with marker
# (a regular expression).
function(glanbox_declared_functions out header marker)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} text)
  string(REGEX MATCHALL "\n${marker}[^;(]*[ *][A-Za-z_][A-Za-z0-9_]*[ ]*\\(" decls "${text}")
  set(names "")
  foreach(decl ${decls})
    string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*\\($" "\\1" name "${decl}")
    list(APPEND names ${name})
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The export list is read off the public header, so the header stays the one
# place that names an export.
set(GLANBOX_HEADER ${CMAKE_SOURCE_DIR}/include/glanboxmsghandle.h)
glanbox_declared_functions(GLANBOX_EXPORTS ${GLANBOX_HEADER} "GLANBOX_API")
file(WRITE ${CMAKE_BINARY_DIR}/glanbox_exports.txt "${GLANBOX_EXPORTS}")

add_library(GlanboxMsgHandle SHARED $<TARGET_OBJECTS:glanbox_objects>)
target_link_libraries(GlanboxMsgHandle PRIVATE glanbox_platform PkgConfig::CURL PkgConfig::CJSON OpenSSL::SSL OpenSSL::Crypto)
target_include_directories(GlanboxMsgHandle INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-exports.cmake)
else()
  list(JOIN GLANBOX_EXPORTS ";\n    " export_lines)
  set(GLANBOX_VERSION_SCRIPT ${CMAKE_BINARY_DIR}/glanboxmsghandle.map)
  file(WRITE ${GLANBOX_VERSION_SCRIPT}.in "{\n  global:\n    ${export_lines};\n  local: *;\n};\n")
  configure_file(${GLANBOX_VERSION_SCRIPT}.in ${GLANBOX_VERSION_SCRIPT} COPYONLY)
  # -Bsymbolic: the library's calls to its own exports bind inside it, so a
  # host that defines a function of the same name cannot capture them.
  target_link_options(GlanboxMsgHandle PRIVATE
    -Wl,--version-script=${GLANBOX_VERSION_SCRIPT} -Wl,-Bsymbolic -Wl,--no-undefined -Wl,--no-as-needed)
  set_target_properties(GlanboxMsgHandle PROPERTIES
    VERSION ${GLANBOX_ABI_VERSION} SOVERSION ${GLANBOX_ABI_VERSION}
    LIBRARY_OUTPUT_DIRECTORY ${GLANBOX_RUNTIME_DIR}
    LINK_DEPENDS ${GLANBOX_VERSION_SCRIPT})
endif()
