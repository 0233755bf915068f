#!/usr/bin/env bash
# The Windows build: cross-builds GlanboxMsgHandle.dll, GlanboxDataReport.exe
# and the stand-in bridge UiBridgeHost.dll with Debian's MinGW-w64 toolchain
# and runs the Windows suites under Wine.
#
#   scripts/test-windows.sh           build and run the suites
#   scripts/test-windows.sh --bench   also time the card export against a bare libcurl POST
#   scripts/test-windows.sh --bench-only   build and time the card export, without the suites
#   scripts/test-windows.sh --deps    build the dependencies only (warms a cache)
#
# libcurl (with the decoders Debian's libcurl has: zlib, brotli, zstd),
# OpenSSL and cJSON are built for MinGW from Debian's source packages,
# GoogleTest from the source libgtest-dev ships. The builds are kept in
# GLANBOX_WIN_DEPS (default: a cache directory of the user, so that fresh
# clones on this machine reuse them), keyed by the source versions; one run
# at a time builds them (a lock in the cache), the others wait for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
triple=x86_64-w64-mingw32
jobs=${GLANBOX_JOBS:-2}
build=$root/build-win
deps=${GLANBOX_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/glanbox-mingw-deps}

log() { echo "test-windows: $*"; }
bench=0
suites_too=1
deps_only=0
case "${1:-}" in
  --bench) bench=1 ;;
  --bench-only) bench=1 suites_too=0 ;;
  --deps) deps_only=1 ;;
  "") ;;
  *) echo "usage: $0 [--bench | --bench-only | --deps]" >&2; exit 2 ;;
esac

# ---- packages ----------------------------------------------------------------

bash "$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 dpkg-dev \
  libgtest-dev googletest

# apt-get source needs a deb-src entry; Debian's images ship deb lines only.
ensure_deb_src() {
  if apt-get source --print-uris -qq cjson > /dev/null 2>&1; then return; fi
  local list=/etc/apt/sources.list.d/debian.sources
  [ -f "$list" ] || { echo "no $list to derive a deb-src entry from" >&2; exit 1; }
  sed 's/^Types: deb$/Types: deb-src/' "$list" > /etc/apt/sources.list.d/glanbox-deb-src.sources
  apt-get update -qq
}

# ---- dependencies built for Windows ------------------------------------------

# Unpacks Debian's source package into $deps/src (under a name starting with
# the tag $2, when given) and prints its directory. The
# upstream tarball is all a build needs, so a packaging archive that does not
# unpack does not stop it. The newest version comes first; when the mirror
# lacks its files (a security update's sources are sometimes missing), the
# release's own version is taken.
fetch_source() {
  local package=$1 tag=${2:-} wanted release
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  for wanted in "$package" "$package/$release"; do
    local dsc
    dsc=$(apt-get source --print-uris -qq "$wanted" 2> /dev/null | grep -o "'[^']*\.dsc'" | tr -d "'" | xargs -n1 basename)
    [ -n "$dsc" ] || continue
    dsc=$(printf '%b' "${dsc//%/\\x}")  # the URI's escapes (%2b, %7e)
    local dir=$deps/src/$tag${dsc%.dsc}
    [ -f "$dir/.unpacked" ] && { echo "$dir"; return; }
    local get=$deps/src/get-$tag$package orig
    rm -rf "$dir" "$get"
    mkdir -p "$get"
    (cd "$get" && apt-get source --download-only -qq "$wanted" > /dev/null 2>&1 || true)
    orig=$(ls "$get"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1)
    if [ -z "$orig" ]; then
      rm -rf "$get"
      continue
    fi
    if ! dpkg-source -x --no-check "$get/$dsc" "$dir" > /dev/null 2>&1; then
      rm -rf "$dir"
      mkdir -p "$dir"
      tar -xf "$orig" -C "$dir" --strip-components=1
    fi
    rm -rf "$get"
    touch "$dir/.unpacked"
    echo "$dir"
    return
  done
  echo "no source tarball of $package" >&2
  exit 1
}

# Builds Debian's source package $1 with the function $2 (run in the
# unpacked source, its output in $deps/[$3]$1.log), once per source version.
# $3, when given, names the build apart from others of the same source (a
# build with other options, in a source tree of its own, kept beside the
# first).
# The steps chain with &&: errexit does not hold inside a tested command.
build_package() {
  local package=$1 steps=$2 src stamp
  src=$(fetch_source "$package" "${3:-}")
  stamp=$(basename "$src")
  [ -f "$deps/stamps/$stamp" ] && return
  log "building $stamp for MinGW (a few minutes)"
  local output=$deps/${3:-}$package.log
  (cd "$src" && $steps > "$output" 2>&1) || { tail -30 "$output"; exit 1; }
  mkdir -p "$deps/stamps"
  touch "$deps/stamps/$stamp"
}

openssl_steps() {
  ./Configure mingw64 --cross-compile-prefix=$triple- no-shared no-tests --prefix="$deps" --libdir=lib &&
    make -j"$jobs" build_libs && make install_dev
}

# The three decoders Debian's libcurl is built with, as static archives.
# Debian's zlib source leaves out the Windows makefiles; the library is its
# fifteen C files.
zlib_steps() {
  mkdir -p build-mingw "$deps/include" "$deps/lib" &&
    for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
      uncompr zutil; do
      $triple-gcc-posix -O2 -c "$c.c" -o "build-mingw/$c.o" || return 1
    done &&
    rm -f "$deps/lib/libz.a" && $triple-gcc-ar-posix rcs "$deps/lib/libz.a" build-mingw/*.o &&
    cp zlib.h zconf.h "$deps/include/"
}

# Brotli's build makes DLLs and static archives side by side; only the
# static ones are taken, under the names libcurl's configure looks for (an
# import library of the same name would make libcurl need the DLL).
brotli_steps() {
  cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DGLANBOX_WIN_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DBROTLI_DISABLE_TESTS=ON &&
    cmake --build build-mingw -j"$jobs" --target brotlicommon-static brotlidec-static &&
    mkdir -p "$deps/include" "$deps/lib" && cp -r c/include/brotli "$deps/include/" &&
    cp build-mingw/libbrotlicommon-static.a "$deps/lib/libbrotlicommon.a" &&
    cp build-mingw/libbrotlidec-static.a "$deps/lib/libbrotlidec.a"
}

# The single-threaded static library, without the Linux-only assembly
# decoder loop.
zstd_steps() {
  make -C lib -j"$jobs" libzstd.a CC=$triple-gcc-posix AR=$triple-gcc-ar-posix ZSTD_NO_ASM=1 &&
    mkdir -p "$deps/include" "$deps/lib" && cp lib/zstd.h lib/zstd_errors.h lib/zdict.h "$deps/include/" &&
    cp lib/libzstd.a "$deps/lib/"
}

# lib/ only: the library, not the curl program. It goes to a prefix of its
# own, $deps/curl, so that it never takes the place of a libcurl built
# without decoders by an older checkout sharing the cache. The build stops
# unless configure found all three decoders.
curl_steps() {
  ./configure --host=$triple --prefix="$deps/curl" --with-openssl="$deps" --disable-shared --enable-static \
    --disable-ldap --disable-ldaps --disable-manual --without-libpsl --with-zlib="$deps" \
    --with-brotli="$deps" --with-zstd="$deps" --without-libidn2 --without-nghttp2 --without-libssh2 \
    --without-librtmp LDFLAGS="-L$deps/lib" LIBS="-lbrotlicommon -lws2_32 -lcrypt32 -lbcrypt" &&
    grep -q '^#define HAVE_LIBZ 1' lib/curl_config.h && grep -q '^#define HAVE_BROTLI 1' lib/curl_config.h &&
    grep -q '^#define HAVE_ZSTD 1' lib/curl_config.h &&
    make -C lib -j"$jobs" && make -C lib install && make -C include install
}

# The library exports cJSON through its own .def file, so the object carries
# no export marks of its own.
cjson_steps() {
  mkdir -p "$deps/include/cjson" "$deps/lib" "$deps/obj" &&
    $triple-gcc-posix -O2 -std=c89 -DCJSON_HIDE_SYMBOLS -c cJSON.c -o "$deps/obj/cJSON.o" &&
    rm -f "$deps/lib/libcjson.a" &&
    $triple-gcc-ar-posix rcs "$deps/lib/libcjson.a" "$deps/obj/cJSON.o" &&
    cp cJSON.h "$deps/include/cjson/cJSON.h"
}

# GoogleTest from the source that libgtest-dev ships.
build_gtest() {
  local stamp; stamp=googletest_$(dpkg-query -W -f='${Version}' googletest)
  [ -f "$deps/stamps/$stamp" ] && return
  log "building $stamp for MinGW"
  (cmake -S /usr/src/googletest -B "$deps/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DGLANBOX_WIN_DEPS="$deps" -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF &&
    cmake --build "$deps/gtest-build" -j"$jobs" && cmake --install "$deps/gtest-build") > "$deps/gtest.log" 2>&1 \
    || { tail -30 "$deps/gtest.log"; exit 1; }
  rm -rf "$deps/gtest-build"
  mkdir -p "$deps/stamps"
  touch "$deps/stamps/$stamp"
}

# Google Benchmark, for the card round trip under Wine. Debian's source
# turns off the git query for its version; GIT_VERSION 0.0.0 makes it take
# the project's own.
benchmark_steps() {
  cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DGLANBOX_WIN_DEPS="$deps" \
    -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_BUILD_TYPE=Release -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DGIT_VERSION=0.0.0 &&
    cmake --build build-mingw -j"$jobs" && cmake --install build-mingw
}

mkdir -p "$deps"
ensure_deb_src
# One run builds the cache at a time; another run of this script (any
# checkout) waits here until it is done.
exec 9> "$deps/.lock"
if ! flock -n 9; then
  log "another run is building $deps: waiting for it"
  flock 9
fi
build_package openssl openssl_steps
build_package zlib zlib_steps
build_package brotli brotli_steps
build_package libzstd zstd_steps
build_package curl curl_steps decoders-
build_package cjson cjson_steps
[ "$bench" = 1 ] && build_package benchmark benchmark_steps
build_gtest
exec 9>&-  # unlocks
log "dependencies ready in $deps"
[ "$deps_only" = 1 ] && exit 0

# ---- the Windows build ---------------------------------------------------------

cross=$build/cross
native=$build/native
export WINEPREFIX=$build/wine
export WINEDEBUG=-all
# No Mono or Gecko prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$build"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "preparing the Wine prefix"
  # Without 32-bit Wine, wineboot reports the missing WoW64 half and fails;
  # the 64-bit prefix is complete all the same.
  wineboot --init > "$build/wineboot.log" 2>&1 || true
  # The server writes the registry files when it ends.
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { cat "$build/wineboot.log"; exit 1; }
fi
# One Wine server for the whole run, so that each test process starts fast;
# it ends with the run, and so do the test clouds started below.
wineserver -p 2> /dev/null || true  # already running: fine
cloud_pids=()
# The tests' temporary directories under Wine. A library that started a
# thread pins itself for the life of its process, so its copy and directory
# outlive the test's own clean-up: they go when the run ends.
wine_temp_dirs() {
  find "$WINEPREFIX/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/Temp/glanbox-test-*' -print0 2> /dev/null || true
}
finish() {
  for pid in "${cloud_pids[@]}"; do
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  wineserver -k 2> /dev/null || true
  wine_temp_dirs | xargs -0 -r rm -rf
}
trap finish EXIT
wine_temp_dirs | xargs -0 -r rm -rf  # left by a run that was killed
# The first program of a session also starts Wine's own services, which stay
# and would hold on to the output pipe of whoever ran it (ctest's test
# discovery would then wait for them): start them here.
wine cmd.exe /c exit > /dev/null 2>&1 < /dev/null || true

# ccache keeps the objects of both builds between runs, when it is there.
if command -v ccache > /dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
log "cross-building with MinGW-w64"
with_bench=OFF
[ "$bench" = 1 ] && with_bench=ON
# The DLL goes without its debug information (two thirds of its size): each
# test copies it, and a copy whose library pinned itself stays until the end
# of the run.
cmake -S "$root" -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DGLANBOX_WIN_DEPS="$deps" \
  -DGLANBOX_BENCH=$with_bench -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--strip-debug \
  > "$build/cross-configure.log" 2>&1 || { cat "$build/cross-configure.log"; exit 1; }
cmake --build "$cross" -j"$jobs" > "$build/cross-build.log" 2>&1 || { tail -60 "$build/cross-build.log"; exit 1; }

# ---- the test cloud, native, on 127.0.0.1 ----------------------------------------

log "building the test clouds for Linux"
cmake -S "$root" -B "$native" -DGLANBOX_TESTS=OFF -DGLANBOX_BENCH=OFF > "$build/native-configure.log" 2>&1 \
  || { cat "$build/native-configure.log"; exit 1; }
cmake --build "$native" -j"$jobs" --target glanbox_cloud glanbox_testcloud_control > "$build/native-build.log" 2>&1 \
  || { tail -40 "$build/native-build.log"; exit 1; }

# wait_ready DIR WHAT: waits for the "ready" line of a server started with
# its output in DIR/ready (ten seconds at most).
wait_ready() {
  local dir=$1 what=$2
  for _ in $(seq 1 100); do
    grep -q '^ready ' "$dir/ready" 2> /dev/null && return
    sleep 0.1
  done
  echo "$what did not start:" >&2
  cat "$dir/errors" >&2
  exit 1
}

# start_cloud DIR [--answer PATH=BODY]...: the stand-in cloud writing its CA into
# DIR; sets cloud_url and cloud_ca (the CA's path as Wine sees it: drive Z:
# is the Linux root).
start_cloud() {
  local dir=$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  "$native/tools/glanboxcloud/glanbox-cloud" --host-dir "$dir" "$@" > "$dir/ready" 2> "$dir/errors" &
  cloud_pids+=($!)
  wait_ready "$dir" "the test cloud"
  cloud_url=$(sed -n 's/^ready //p' "$dir/ready")
  cloud_ca="Z:$(echo "$dir/xaglanbox_cacert.pem" | tr / '\\')"
}

# start_control DIR: the test cloud's control server, which holds the clouds
# and proxies the shared suites ask for (tools/testcloud/control.h); sets
# GLANBOX_TEST_CLOUD_CONTROL to its port.
start_control() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  "$native/tools/testcloud/glanbox-testcloud-control" --dir "$dir" > "$dir/ready" 2> "$dir/errors" &
  cloud_pids+=($!)
  wait_ready "$dir" "the control server"
  export GLANBOX_TEST_CLOUD_CONTROL=$(sed -n 's/^ready //p' "$dir/ready")
}

# ---- the suites under Wine ----------------------------------------------------------

start_cloud "$build/cloud"
export GLANBOX_TEST_CLOUD_URL=$cloud_url GLANBOX_TEST_CLOUD_CA=$cloud_ca
start_control "$build/control"
# Wine takes the system's time zone from the Unix TZ of its processes: the
# shared suites' hosts run in China Standard Time (GMT+08:00) on both builds.
export TZ=CST-8
suites=0
if [ "$suites_too" = 1 ]; then
  log "running the Windows suites under Wine (test cloud at $GLANBOX_TEST_CLOUD_URL)"
  (cd "$cross" && ctest --output-on-failure --timeout 300) || suites=$?
fi

# ---- the card export against a bare libcurl POST under Wine (with --bench) ---------------

# spread NAME VALUES...: "NAME median M (runs ...; from LOW to HIGH)".
spread() {
  local name=$1
  shift
  local sorted=($(printf '%s\n' "$@" | sort -g))
  echo "$name median ${sorted[$(($# / 2))]} (runs $*; from ${sorted[0]} to ${sorted[$(($# - 1))]})"
}

if [ "$bench" = 1 ]; then
  log "card export against a bare MinGW libcurl POST under Wine, three runs"
  ratios=()
  medians=()
  paired=()
  for run in 1 2 3; do
    # The figures rise with other work on the machine (more on the
    # library's side than on the floor's): the load beside each run says
    # what they met.
    log "run $run, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    (cd "$cross" && wine bench/bench_card_windows.exe --benchmark_min_time=2 \
      --benchmark_filter=BM_CardExportVsBareCurlPostKeptConnection) | tee "$build/bench-$run.txt"
    ratios+=("$(grep -o ' ratio=[0-9.]*' "$build/bench-$run.txt" | cut -d= -f2)")
    medians+=("$(grep -o 'median_vs_floor=[0-9.]*' "$build/bench-$run.txt" | cut -d= -f2)")
    paired+=("$(grep -o 'paired_median_ratio=[0-9.]*' "$build/bench-$run.txt" | cut -d= -f2)")
  done
  log "$(spread "ratio (means) library/floor:" "${ratios[@]}")"
  log "$(spread "median_vs_floor (medians) library/floor:" "${medians[@]}")"
  log "$(spread "paired_median_ratio (median of each round's quotient):" "${paired[@]}")"
fi
exit "$suites"
