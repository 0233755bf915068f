# The platform layer: the one place that picks the folder for this system.
# The library, the report program and the fuzz targets all link this target.
if(WIN32)
  set(GLANBOX_PLATFORM win32)
else()
  set(GLANBOX_PLATFORM posix)
endif()
get_filename_component(glanbox_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(GLOB GLANBOX_PLATFORM_SOURCES CONFIGURE_DEPENDS ${glanbox_root}/src/platform/${GLANBOX_PLATFORM}/*.cpp
     ${glanbox_root}/src/platform/common/*.cpp)

add_library(glanbox_platform STATIC ${GLANBOX_PLATFORM_SOURCES})
target_include_directories(glanbox_platform PUBLIC ${glanbox_root}/src)
set_target_properties(glanbox_platform PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
find_package(Threads REQUIRED)
target_link_libraries(glanbox_platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
if(WIN32)
  target_link_libraries(glanbox_platform PUBLIC advapi32 ole32 winhttp)
endif()
