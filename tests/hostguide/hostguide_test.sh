#!/usr/bin/env bash
# hostguide_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER
#
# Installs the build into a scratch prefix, takes the C host out of
# docs/host.md and builds it as the guide says (pkg-config, then the CMake
# package), runs it against the stand-in cloud and bridge and checks what
# reached the cloud, the report program's journal and the log; then runs it
# with an empty host directory, where Init still succeeds and the log names
# each missing file; then builds a cJSON-reading host through the same lines.
set -euo pipefail
build=$1 src=$2 cc=$3 cxx=$4
. "$src/scripts/standin.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/hostguide-test.XXXXXX")
cleanup() { standin_stop; rm -rf "$scratch"; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
show() { sed 's/^/  /' "$1"; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libGlanboxMsgHandle.so' | head -1)")
export PKG_CONFIG_PATH=$libdir/pkgconfig

# The host exactly as the guide prints it: the C block after the marker.
awk '/<!-- guide host: built and run by tests\/hostguide -->/ { marked = 1; next }
     marked && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$src/docs/host.md" > "$scratch/host.c"
lines=$(wc -l < "$scratch/host.c")
[ "$lines" -ge 10 ] || { echo "no host found in docs/host.md ($lines lines)"; exit 1; }
grep -q 'UnInit()' "$scratch/host.c" || fail "the guide's host does not end with UnInit"

# Built as the guide says: pkg-config ...
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror -o "$scratch/host" "$scratch/host.c" \
  $(pkg-config --cflags --libs glanboxmsghandle)
# ... and through the CMake package.
mkdir -p "$scratch/cmake-host"
cat > "$scratch/cmake-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Host C)
find_package(GlanboxMsgHandle 11 REQUIRED)
add_executable(host $scratch/host.c)
add_executable(cjson_host $src/tests/hostguide/cjson_host.c)
foreach(target host cjson_host)
  set_property(TARGET \${target} PROPERTY C_STANDARD 11)
  target_compile_options(\${target} PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(\${target} PRIVATE GlanboxMsgHandle::GlanboxMsgHandle)
endforeach()
CMAKE
cmake -S "$scratch/cmake-host" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" > "$scratch/cmake.log" 2>&1 || { show "$scratch/cmake.log"; exit 1; }
cmake --build "$scratch/cmake-build" > "$scratch/cmake-build.log" 2>&1 || { show "$scratch/cmake-build.log"; exit 1; }

# Run against the stand-ins, as the guide's "Trying it" section does.
run=$scratch/run
standin_start "$build" "$run"
export GLANBOX_HOST_DIR=$run/host GLANBOX_LOG_DIR=$run/log
for host in "$scratch/host" "$scratch/cmake-build/host"; do
  before=$(wc -l < "$run/cloud.log")
  status=0
  LD_LIBRARY_PATH=$libdir "$host" > "$scratch/host.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$host exited with $status:$(show "$scratch/host.out")"
  tail -n +"$((before + 1))" "$run/cloud.log" > "$scratch/requests"
  grep -q '^POST .*queryNewsChannels' "$scratch/requests" \
    || fail "no news channel request reached the cloud:$(show "$scratch/requests")"
  grep -q '^POST .*queryAbilityDetail' "$scratch/requests" \
    || fail "no weather request reached the cloud:$(show "$scratch/requests")"
done
grep -q 'board_shown' "$run/log/GlanboxDataReport.journal" \
  || fail "the usage event did not reach the report program's journal"
grep -E '\[Error\]: .*(libUiBridgeHost\.so|xaglanbox_cacert\.pem)' "$run/log/GlanboxMsgLog.log" \
  && fail "a complete host directory was reported as missing a file"
standin_stop

# An empty host directory: Init still succeeds, the cards fail, and the log
# (at its default level) names the bridge and the CA bundle.
mkdir -p "$scratch/empty" "$scratch/empty-log"
status=0
GLANBOX_HOST_DIR=$scratch/empty GLANBOX_LOG_DIR=$scratch/empty-log LD_LIBRARY_PATH=$libdir \
  "$scratch/host" > "$scratch/empty.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "an empty host directory gave status $status"
grep -q 'Init failed' "$scratch/empty.out" && fail "Init failed on an empty host directory"
log=$scratch/empty-log/GlanboxMsgLog.log
for missing in "$scratch/empty/libUiBridgeHost.so" "$scratch/empty/xaglanbox_cacert.pem"; do
  [ "$(grep -cF "[Error]: [Init]host directory lacks $missing" "$log")" -eq 1 ] \
    || fail "the log does not name $missing once:$(show "$log")"
done

# cJSON through the pkg-config line alone, and through the CMake package.
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror -o "$scratch/cjson_host" "$src/tests/hostguide/cjson_host.c" \
  $(pkg-config --cflags --libs glanboxmsghandle)
for host in "$scratch/cjson_host" "$scratch/cmake-build/cjson_host"; do
  status=0
  GLANBOX_HOST_DIR=$scratch/empty GLANBOX_LOG_DIR=$scratch/empty-log LD_LIBRARY_PATH=$libdir \
    "$host" > "$scratch/cjson.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] && grep -q 'read the answer: yes; library 11.11.6.308' "$scratch/cjson.out" \
    || fail "$host: status $status:$(show "$scratch/cjson.out")"
done

# The header as a C11 and as a C++11 translation unit, nothing else.
printf '#include "glanboxmsghandle.h"\nint main(void) { return 0; }\n' > "$scratch/header.c"
"$cc" -std=c11 -pedantic-errors -Wall -Wextra -Werror -I"$prefix/include" -c "$scratch/header.c" \
  -o "$scratch/header_c.o" || fail "the header does not compile as C11"
"$cxx" -std=c++11 -pedantic-errors -Wall -Wextra -Werror -I"$prefix/include" -x c++ -c "$scratch/header.c" \
  -o "$scratch/header_cxx.o" || fail "the header does not compile as C++11"

[ "$failures" -eq 0 ] && echo "host guide: all checks passed"
exit "$failures"
