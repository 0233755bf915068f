#!/usr/bin/env bash
# consumer.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1 src=$2 cc=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"

libdir=$(dirname "$(find "$prefix" -name 'libGlanboxMsgHandle.so' | head -1)")
soname=$(readelf -d "$libdir/libGlanboxMsgHandle.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libGlanboxMsgHandle.so.11" ] || { echo "SONAME is '$soname'"; exit 1; }
[ -x "$libdir/GlanboxDataReport" ] || { echo "no report program beside the library"; exit 1; }

export GLANBOX_LOG_DIR=$scratch/log GLANBOX_HOST_DIR=$scratch/host
mkdir -p "$GLANBOX_LOG_DIR" "$GLANBOX_HOST_DIR"

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Werror -o "$scratch/host_pc" "$src/host.c" $(pkg-config --cflags --libs glanboxmsghandle)
LD_LIBRARY_PATH=$libdir "$scratch/host_pc"

# find_package
mkdir -p "$scratch/cmake-host"
cat > "$scratch/cmake-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Host C)
find_package(GlanboxMsgHandle 11 REQUIRED)
add_executable(host $src/host.c)
target_link_libraries(host PRIVATE GlanboxMsgHandle::GlanboxMsgHandle)
CMAKE
cmake -S "$scratch/cmake-host" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" > "$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; exit 1; }
cmake --build "$scratch/cmake-build" > "$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
"$scratch/cmake-build/host"   # the imported target carries the run path
