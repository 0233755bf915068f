# The Windows build's dependencies: libcurl (with zlib, brotli and zstd, the
# decoders of Debian's libcurl, so that both builds offer and decode the same
# encodings), OpenSSL and cJSON built for MinGW by scripts/test-windows.sh
# into GLANBOX_WIN_DEPS, linked statically.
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
# libcurl has a prefix of its own in the cache (see the script).
find_library(GLANBOX_WIN_CURL NAMES libcurl.a PATHS ${GLANBOX_WIN_DEPS}/curl/lib NO_DEFAULT_PATH REQUIRED)
glanbox_win_library(BROTLIDEC libbrotlidec.a)
glanbox_win_library(BROTLICOMMON libbrotlicommon.a)
glanbox_win_library(ZSTD libzstd.a)
glanbox_win_library(ZLIB libz.a)
glanbox_win_library(SSL libssl.a)
glanbox_win_library(CRYPTO libcrypto.a)
glanbox_win_library(CJSON libcjson.a)

# OpenSSL for libcurl and for the library's own calls (the CA store);
# find_package(OpenSSL) then finds these targets made.
set(OPENSSL_ROOT_DIR ${GLANBOX_WIN_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)
# Static imported targets, so that CMake orders the archives by what needs
# what: libcurl, then libssl, then libcrypto and the system libraries.
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION ${GLANBOX_WIN_CRYPTO})
target_include_directories(OpenSSL::Crypto INTERFACE ${GLANBOX_WIN_DEPS}/include)
target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 bcrypt advapi32 user32)
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES IMPORTED_LOCATION ${GLANBOX_WIN_SSL})
target_link_libraries(OpenSSL::SSL INTERFACE OpenSSL::Crypto)

add_library(glanbox_win_curl STATIC IMPORTED)
set_target_properties(glanbox_win_curl PROPERTIES IMPORTED_LOCATION ${GLANBOX_WIN_CURL})
target_link_libraries(glanbox_win_curl INTERFACE ${GLANBOX_WIN_BROTLIDEC} ${GLANBOX_WIN_BROTLICOMMON} ${GLANBOX_WIN_ZSTD}
                      ${GLANBOX_WIN_ZLIB} OpenSSL::SSL)
add_library(PkgConfig::CURL INTERFACE IMPORTED)
target_include_directories(PkgConfig::CURL INTERFACE ${GLANBOX_WIN_DEPS}/curl/include)
target_compile_definitions(PkgConfig::CURL INTERFACE CURL_STATICLIB)
target_link_libraries(PkgConfig::CURL INTERFACE glanbox_win_curl)

# The library exports cJSON through its .def file; the declarations carry
# no import or export marks.
add_library(PkgConfig::CJSON INTERFACE IMPORTED)
# Both spellings: <cjson/cJSON.h> and, as pkg-config gives it on Linux, <cJSON.h>.
target_include_directories(PkgConfig::CJSON INTERFACE ${GLANBOX_WIN_DEPS}/include ${GLANBOX_WIN_DEPS}/include/cjson)
target_compile_definitions(PkgConfig::CJSON INTERFACE CJSON_HIDE_SYMBOLS)
target_link_libraries(PkgConfig::CJSON INTERFACE ${GLANBOX_WIN_CJSON})
set(GLANBOX_CJSON_HEADER ${GLANBOX_WIN_DEPS}/include/cjson/cJSON.h)

# Only the tools that have a Windows form: the report program, the stand-in
# bridge, the test kit and the test cloud (its remote form).
set(GLANBOX_TOOLS kit reportprogram bridge testcloud)
