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

# watch_start OUTPUT ROUND GLANBOXCTL_COMMAND...: runs the command (a board
# --watch) in the background, its pid in $watcher, and waits (a minute at
# most) until OUTPUT shows round ROUND or the command has ended.
watch_start() {
  local output=$1 round=$2
  shift 2
  "$@" > "$output" 2>&1 &
  watcher=$!
  for _ in $(seq 600); do
    grep -q " round $round: " "$output" && break
    kill -0 "$watcher" 2> /dev/null || break
    sleep 0.1
  done
}

# watch_stop: Ctrl-C to the watcher; its exit status in $status.
watch_stop() {
  kill -INT "$watcher" 2> /dev/null || true
  status=0
  wait "$watcher" || status=$?
}
