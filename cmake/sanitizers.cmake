# glanbox_sanitized_host(target)
#   For an executable that loads libGlanboxMsgHandle.so with dlopen.
#   GCC 12's LeakSanitizer still guesses at an old glibc layout for a
#   thread-local block that arrives with dlopen: when such a block starts 16
#   bytes past a page boundary, it reads a made-up range from the bytes before
#   it, and its scan at exit crashes ("Tracer caught signal 11"). libcurl
#   brings GnuTLS, p11-kit and com_err, which have thread-local data. Under
#   AddressSanitizer these hosts therefore load libcurl at start, which puts
#   those blocks in static TLS, where LeakSanitizer reads them correctly. The
#   library itself is still loaded with dlopen as a host loads it.
function(glanbox_sanitized_host target)
  if(GLANBOX_SANITIZE MATCHES "address" AND NOT WIN32)
    target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
    target_link_libraries(${target} PRIVATE PkgConfig::CURL)
  endif()
endfunction()
