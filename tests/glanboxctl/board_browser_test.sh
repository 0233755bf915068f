#!/usr/bin/env bash
# board_browser_test.sh BUILD_DIR SOURCE_DIR
# glanboxctl's HTML board opened in headless Chromium and checked from the
# rendered page (board_browser.py): first the board of the stand-in cloud as
# it is, then one where an export fails and answers carry markup, then a
# page that glanboxctl board --watch keeps rewriting. The
# screenshots stay in BUILD_DIR/test-artefacts/board/.
set -euo pipefail
build=$1 source=$2
. "$source/tests/glanboxctl/setup.sh"
for tool in chromium python3; do
  command -v "$tool" > /dev/null || { echo "FAIL: no $tool here: scripts/install-deps.sh installs it"; exit 1; }
done
artefacts=$build/test-artefacts/board
mkdir -p "$artefacts"
test_setup "$source" board-browser-test

# board OUT_PREFIX EXPECTED_STATUS [CLOUD_ARGUMENTS...]: a board against a
# fresh stand-in cloud, written to RUN/OUT_PREFIX.html.
board() {
  local name=$1 want=$2 status=0
  shift 2
  mkdir -p "$run/$name"
  standin_start "$build" "$run/$name" "$@"
  "${standin_ctl[@]}" board --html "$run/$name.html" > "$run/$name.out" 2>&1 || status=$?
  standin_stop
  [ "$status" -eq "$want" ] || fail "$name: glanboxctl board ended with $status, expected $want:$(sed 's/^/  /' "$run/$name.out")"
}

# browse PAGE SHOT_PREFIX [CHECK_ARGUMENTS...]
# Status 2 is the browser failing (Chromium ending or dropping its DevTools
# socket on a loaded machine), not the page: that is tried once more. A
# check that fails (status 1) is never tried again.
browse() {
  local page=$1 shots=$2 status=0
  shift 2
  python3 "$source/tests/glanboxctl/board_browser.py" "$page" "$shots" "$@" || status=$?
  if [ "$status" -eq 2 ]; then
    echo "the browser failed on $page; trying once more" >&2
    status=0
    python3 "$source/tests/glanboxctl/board_browser.py" "$page" "$shots" "$@" || status=$?
  fi
  [ "$status" -eq 0 ] || fail "the page $page did not pass in the browser (status $status)"
}

# Every family's card with its items, no failure, nothing fetched.
board board 0 --keep-alive
browse "$run/board.html" "$artefacts/board"

# One export's answer a failure code, others with markup and quotes in their
# texts: the failed one is shown failed in its card, the texts stay text.
failing='{"code":"0000000503","desc":"busy <b>now</b>"}'
hostile='{"code":"0000000000","desc":"success","agendas":[
 {"title":"<img src=http://127.0.0.1:9/a.png onerror=alert(1)> & \"quoted\"","startTime":"2026-12-14 09:30","endTime":"2026-12-14 10:00","location":"Room <b>7</b>"},
 {"title":"<script>alert(2)</script>","startTime":"2026-12-15 16:00","endTime":"2026-12-15 16:40","location":"it'"'"'s <i>here</i>"},
 {"title":"</li></ol></section><h1>loose</h1>","startTime":"not a time","endTime":"","location":""}]}'
board board-failed 1 \
  --answer "/glanbox/channel/queryNewsIdList.do=$failing" \
  --answer "/glanbox/manage/calendar/queryAgendaDetail.do=$hostile"
grep -q 'QueryNewsIdList: the cloud answered code "0000000503"' "$run/board-failed.out" ||
  fail "glanboxctl did not report the failed export:$(sed 's/^/  /' "$run/board-failed.out")"
browse "$run/board-failed.html" "$artefacts/board-failed" --failed QueryNewsIdList \
  --text 'busy <b>now</b>' --text '<img src=http://127.0.0.1:9/a.png onerror=alert(1)> & "quoted"' \
  --text '<script>alert(2)</script>' --text "it's <i>here</i>" --text '</li></ol></section><h1>loose</h1>'

# A watched board: the page reloads itself in the browser and shows the
# rounds that glanboxctl keeps writing; Ctrl-C then ends glanboxctl cleanly.
mkdir -p "$run/watch"
standin_start "$build" "$run/watch" --keep-alive
watch_start "$run/watch.out" 1 "${standin_ctl[@]}" board --watch 2 --html "$run/watch.html"
python3 "$source/tests/glanboxctl/board_browser.py" --watched "$run/watch.html" ||
  fail "the watched page did not pass in the browser"
watch_stop
standin_stop
[ "$status" -eq 0 ] && grep -q '^UnInit done' "$run/watch.out" ||
  fail "the watch did not end cleanly (status $status):$(sed 's/^/  /' "$run/watch.out")"

echo "screenshots: $artefacts"
[ "$failures" -eq 0 ] && echo "board in the browser: all checks passed"
exit "$failures"
