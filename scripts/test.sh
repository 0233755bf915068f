#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh                      plain build (build/)
#   scripts/test.sh --sanitize address,undefined   (build-asan/)
#   scripts/test.sh --sanitize thread              (build-tsan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=""
if [ "${1:-}" = "--sanitize" ]; then sanitize=$2; fi

bash "$root/scripts/install-deps.sh"

case "$sanitize" in
  "") dir=$root/build ;;
  thread) dir=$root/build-tsan ;;
  *) dir=$root/build-asan ;;
esac
mkdir -p "$dir"
bash "$root/scripts/build.sh" "$dir" -DGLANBOX_SANITIZE="$sanitize" -DGLANBOX_BENCH=$([ -z "$sanitize" ] && echo ON || echo OFF)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# GCC 12's ThreadSanitizer guesses the size of a dynamic TLS block from
# glibc's layout of older releases; on Debian 12's glibc the guess can be
# wild (hundreds of terabytes) when a library's destructor reads its TLS
# during dlclose (GnuTLS, pulled in by libcurl's dependencies), and the
# runtime dies trying to map shadow for it. With the interception off, only
# the reset of the shadow of a new dynamic TLS block is skipped.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:intercept_tls_get_addr=0}
# The tests' temporary directories go under one directory of this run,
# removed when the run ends: a test killed by its time-out, or a host a test
# kills on purpose, leaves its directories behind otherwise.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/glanbox-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
cd "$dir"
ctest --output-on-failure -j "$(nproc)" --timeout 300
