#!/usr/bin/env bash
# The wrapper the Windows build runs its programs through: a program that
# ended at once with a failure and printed nothing is started once more;
# one that printed anything, or succeeded, is not, and its output and status
# come through unchanged.
#   winerun_test.sh WRAPPER
set -u
wrapper=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# A stand-in for wine: counts its starts; its first argument says how it ends.
cat > "$dir/wine" <<'FAKE'
#!/usr/bin/env bash
count="$(dirname "$0")/starts"
n=$(cat "$count" 2>/dev/null || echo 0)
echo $((n + 1)) > "$count"
case "$1" in
  silent-once) [ "$n" = 0 ] && exit 5; echo "ran $*"; exit 0 ;;
  silent-always) exit 7 ;;
  loud-failure) echo "out line"; echo "err line" >&2; exit 3 ;;
  quiet-success) exit 0 ;;
esac
FAKE
chmod +x "$dir/wine"
failed=0
check() {  # case, status, starts, stdout, stderr wanted
  rm -f "$dir/starts"
  out=$("$wrapper" "$dir/wine" "$1" x 2> "$dir/err")
  status=$?
  err=$(grep -v '^wine-run: ' "$dir/err")
  if [ "$status" != "$2" ] || [ "$(cat "$dir/starts")" != "$3" ] || [ "$out" != "$4" ] || [ "$err" != "$5" ]; then
    echo "FAIL $1: status $status, starts $(cat "$dir/starts"), stdout [$out], stderr [$err]"
    failed=1
  fi
}
check silent-once 0 2 "ran silent-once x" ""
check silent-always 7 2 "" ""
check loud-failure 3 1 "out line" "err line"
check quiet-success 0 1 "" ""
exit "$failed"
