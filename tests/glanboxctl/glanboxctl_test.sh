#!/usr/bin/env bash
# glanboxctl_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
. "$2/tests/glanboxctl/setup.sh"
test_setup "$2" glanboxctl-test

# expect STATUS PATTERN FILE: the last command's status and a line of its output.
expect() {
  local want=$1 got=$2 pattern=$3 file=$4
  [ "$got" -eq "$want" ] || fail "status $got, expected $want; output:$(sed 's/^/  /' "$file")"
  grep -qE "$pattern" "$file" || fail "no line matching '$pattern' in:$(sed 's/^/  /' "$file")"
}

standin_start "$build" "$run"
ctl=("${standin_ctl[@]}")

# Every card of every family fetched, and the page written without script;
# the stand-in cloud's tally gives each export's posts and connections.
status=0; "${ctl[@]}" board --html "$run/board.html" > "$run/board.out" 2>&1 || status=$?
expect 0 "$status" '^board: [0-9]+ cards fetched, 0 failed, 0 absent' "$run/board.out"
for card in AgendaData QueryLogisticsInfo QryRTHotSearch QryHotSearch QueryNewWeather QueryCityLists \
            NewsQueryCardList QueryKBXAbilityList CheckQueryServiceParam QueryUserServicesList; do
  grep -q "] ${card/AgendaData/QryAgendaLen} -> " "$run/board.out" || fail "$card missing from the board"
done
grep -q 'days: 7 items' "$run/board.out" || fail "the weather card lacks its week"
grep -qi '<script' "$run/board.html" && fail "the HTML board holds a script"
grep -q 'Night trains return to the Alps' "$run/board.html" || fail "the HTML board lacks the news titles"
grep -q 'Mia&#39;s birthday' "$run/board.html" || fail "the HTML board does not escape its texts"
grep -qE '<strong>22</strong> posts over <strong>22</strong> new connections' "$run/board.html" ||
  fail "the diagnostics do not count the posts and connections"
grep -qE '^POST /glanbox/[^ ]+ [0-9]+ bytes -> 200 \(request 22, connection 22\)$' "$run/cloud.log" ||
  fail "the cloud's request lines do not count:$(tail -3 "$run/cloud.log")"

# --watch: the page rewritten round after round until Ctrl-C, then UnInit.
unInits() { grep -c 'UnInit finished' "$run/log/GlanboxMsgLog.log" || true; }
before=$(unInits)
watch_start "$run/watch.out" 2 "${ctl[@]}" board --watch 1 --html "$run/watch.html"
watch_stop
expect 0 "$status" '^UnInit done' "$run/watch.out"
grep -qE ' round 2: 22 cards fetched, 0 failed, 0 absent' "$run/watch.out" || fail "no second round:$(sed 's/^/  /' "$run/watch.out")"
grep -q '<meta http-equiv="refresh" content="1">' "$run/watch.html" || fail "the watched page does not reload itself"
grep -qE 'refreshes every 1 s \(round [2-9]' "$run/watch.html" || fail "the watched page was not rewritten"
[ ! -e "$run/watch.html.partial" ] || fail "a partial page was left behind"
[ "$(unInits)" -eq $((before + 1)) ] || fail "the library did not log UnInit once after the watch"
status=0; "${ctl[@]}" board --watch 0 > "$run/watch0.out" 2>&1 || status=$?
expect 2 "$status" '^usage: ' "$run/watch0.out"

# A parked answer fetched through GetOutSizeResponse.
status=0; "${ctl[@]}" post '/glanbox/sample/large.do?nsp_svc=velmar.glanbox.sample' '{}' > "$run/post.out" 2>&1 || status=$?
expect 0 "$status" '^GetOutSizeResponse returned 1' "$run/post.out"

# Events reach the report program's journal.
status=0; "${ctl[@]}" events 5 > "$run/events.out" 2>&1 || status=$?
expect 0 "$status" '^journal: .*GlanboxDataReport.journal \(([5-9]|[1-9][0-9]+) new records\)' "$run/events.out"

# A missing library, and a library without the exports.
missing=("${ctl[@]}"); missing[2]=$run/nowhere/libGlanboxMsgHandle.so
status=0; "${missing[@]}" board > "$run/missing.out" 2>&1 || status=$?
expect 1 "$status" '^glanboxctl: cannot load the library: .*nowhere.* does not exist' "$run/missing.out"
foreign=("${ctl[@]}"); foreign[2]=$run/host/libUiBridgeHost.so
status=0; "${foreign[@]}" facts > "$run/foreign.out" 2>&1 || status=$?
expect 1 "$status" '^glanboxctl: the library has no export Init' "$run/foreign.out"

# A host directory without the CA bundle, then without the bridge.
bare=("${ctl[@]}"); bare[4]=$run/bare; mkdir -p "$run/bare"; cp "$run/host/libUiBridgeHost.so" "$run/bare/"
status=0; "${bare[@]}" board > "$run/bare.out" 2>&1 || status=$?
expect 1 "$status" '^glanboxctl: the host directory .*/bare has no xaglanbox_cacert.pem' "$run/bare.out"
rm "$run/bare/libUiBridgeHost.so"
status=0; "${bare[@]}" board > "$run/bare.out" 2>&1 || status=$?
expect 1 "$status" '^glanboxctl: the host directory .*/bare has no libUiBridgeHost.so' "$run/bare.out"

# A cloud that keeps connections open: the library's posts reuse them, and
# the diagnostics say so.
standin_stop
standin_start "$build" "$run/keep" --keep-alive
status=0; "${standin_ctl[@]}" board --html "$run/keep.html" > "$run/keep.out" 2>&1 || status=$?
expect 0 "$status" '^board: 22 cards fetched, 0 failed' "$run/keep.out"
grep -qE '<strong>22</strong> posts over <strong>([1-9]|1[0-9]|2[01])</strong> new connections?: [0-9]+ went over a kept' \
  "$run/keep.html" || fail "no connection reuse in the diagnostics: $(grep -o '<p class="reuse">[^/]*' "$run/keep.html")"

# The cloud down: every card fails in the transport.
standin_stop
status=0; "${ctl[@]}" board > "$run/down.out" 2>&1 || status=$?
expect 1 "$status" '^glanboxctl: the cloud cannot be reached' "$run/down.out"

[ "$failures" -eq 0 ] && echo "glanboxctl: all checks passed"
exit "$failures"
