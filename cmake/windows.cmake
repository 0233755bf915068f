# The Windows build's dependencies: libcurl, OpenSSL and cJSON built for
# MinGW by scripts/test-windows.sh into GLANBOX_WIN_DEPS, linked statically.
# They take the names the Linux build gets from pkg-config, so the rest of
# the build does not tell the two apart.
if(NOT GLANBOX_WIN_DEPS)
  message(FATAL_ERROR "GLANBOX_WIN_DEPS must name the MinGW dependency prefix (scripts/test-windows.sh)")
endif()

# One program file each: the C++ runtime and the thread library go inside,
# as Windows has no copy of MinGW's DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
# MinGW's C runtime formats as GNU's printf in C++ (%zu, %lld); the log
# writer's format checks must assume the same.
add_compile_definitions(GLANBOX_PRINTF_FORMAT=gnu_printf)

function(glanbox_win_library name)
  find_library(GLANBOX_WIN_${name} NAMES ${ARGN} PATHS ${GLANBOX_WIN_DEPS}/lib NO_DEFAULT_PATH REQUIRED)
endfunction()
glanbox_win_library(CURL libcurl.a)
glanbox_win_library(SSL libssl.a)
glanbox_win_library(CRYPTO libcrypto.a)
glanbox_win_library(CJSON libcjson.a)

add_library(PkgConfig::CURL INTERFACE IMPORTED)
target_include_directories(PkgConfig::CURL INTERFACE ${GLANBOX_WIN_DEPS}/include)
target_compile_definitions(PkgConfig::CURL INTERFACE CURL_STATICLIB)
target_link_libraries(PkgConfig::CURL INTERFACE ${GLANBOX_WIN_CURL} ${GLANBOX_WIN_SSL} ${GLANBOX_WIN_CRYPTO}
  ws2_32 crypt32 bcrypt advapi32 user32)

# The library exports cJSON through its .def file; the declarations carry
# no import or export marks.
add_library(PkgConfig::CJSON INTERFACE IMPORTED)
target_include_directories(PkgConfig::CJSON INTERFACE ${GLANBOX_WIN_DEPS}/include)
target_compile_definitions(PkgConfig::CJSON INTERFACE CJSON_HIDE_SYMBOLS)
target_link_libraries(PkgConfig::CJSON INTERFACE ${GLANBOX_WIN_CJSON})
set(GLANBOX_CJSON_HEADER ${GLANBOX_WIN_DEPS}/include/cjson/cJSON.h)

# Only the tools that have a Windows form: the report program, the stand-in
# bridge and the test kit.
set(GLANBOX_TOOLS kit reportprogram bridge)
