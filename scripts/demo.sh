#!/usr/bin/env bash
# The whole system in one command: builds what is missing, starts the
# stand-in cloud in a temporary host directory with the stand-in bridge
# signed in, and runs the reference host glanboxctl against it: the board
# (as text and as an HTML card panel, photographed in headless Chromium),
# the facts, 20 usage events and shutdown. Exits non-zero when any card
# failed; leaves no process running.
#   scripts/demo.sh [BUILD_DIR]        (default: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$build"
buildlog=$build/demo-build.log

step() { printf '== %s\n' "$*"; }

step "installing missing Debian packages (output: $buildlog)"
bash "$root/scripts/install-deps.sh" > "$buildlog" 2>&1 || { tail -30 "$buildlog"; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  step "configuring $build (output: $buildlog)"
  cmake -S "$root" -B "$build" -DGLANBOX_BENCH=OFF >> "$buildlog" 2>&1 || { tail -30 "$buildlog"; exit 1; }
fi
for target in GlanboxMsgHandle GlanboxDataReport glanbox_bridge_full glanbox_cloud glanboxctl; do
  step "building $target (output: $buildlog)"
  cmake --build "$build" --target "$target" -j 2 >> "$buildlog" 2>&1 || { tail -30 "$buildlog"; exit 1; }
done

. "$root/scripts/standin.sh"
run=$(mktemp -d "${TMPDIR:-/tmp}/glanbox-demo.XXXXXX")
trap standin_stop EXIT
logs=$run/log

step "starting the stand-in cloud (its request lines: $run/cloud.log)"
standin_start "$build" "$run" --keep-alive
step "the stand-in cloud answers at $standin_base"
ctl=("${standin_ctl[@]}")
status=0
step "glanboxctl board"
"${ctl[@]}" board --html "$run/board.html" | tee "$run/board.txt" || status=1
grep -qE '^board: [0-9]+ cards fetched, 0 failed, 0 absent' "$run/board.txt" || status=1
shots=$build/test-artefacts/board/demo-board
step "screenshots of the HTML board in headless Chromium"
mkdir -p "$(dirname "$shots")"
python3 "$root/tests/glanboxctl/board_browser.py" --shot-only "$run/board.html" "$shots" || status=1
step "glanboxctl facts"
"${ctl[@]}" facts || status=1
step "glanboxctl events 20"
"${ctl[@]}" events 20 || status=1

step "shutting the stand-in cloud down"
standin_stop
echo "requests the cloud saw: $(grep -c '^POST ' "$run/cloud.log")"
echo "HTML board: $run/board.html (open it in a browser)"
echo "board screenshots: $shots-light.png, $shots-dark.png, $shots-phone.png"
echo "  (the browser test keeps its own in $build/test-artefacts/board/)"
echo "library log: $logs/GlanboxMsgLog.log"
echo "report journal: $logs/GlanboxDataReport.journal"
echo "three masked request lines from the log (the first request's personal members):"
awk '/req:$/ && !seen { seen = 1; print; next } seen && /:hidden/ && shown < 3 { print; shown++ }' \
  "$logs/GlanboxMsgLog.log" | sed 's/^/  /'
if [ "$status" -ne 0 ]; then echo "demo: FAILED (see above)"; else echo "demo: every card fetched"; fi
exit "$status"
