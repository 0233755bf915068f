# Sourced by the glanboxctl test scripts: test_setup SOURCE_DIR NAME loads
# the stand-in helpers, makes the scratch directory $run (removed, with the
# cloud stopped, at exit) and the failure count that fail() raises.
test_setup() {
  . "$1/scripts/standin.sh"
  run=$(mktemp -d "${TMPDIR:-/tmp}/$2.XXXXXX")
  trap 'standin_stop; rm -rf "$run"' EXIT
  failures=0
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
