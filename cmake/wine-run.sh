#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests and their discovery. Now
# and then Wine fails to start a process at all: wine ends at once with a
# failure, and nothing was printed, not even the first line that every test
# program prints. Such a start, and only such a one, is tried once more; the
# run of a program that printed anything is left as it was.
#   wine-run.sh WINE PROGRAM [ARGUMENT...]
set -u
wine=$1
shift
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
for attempt in 1 2; do
  start=$SECONDS
  "$wine" "$@" > "$out" 2> "$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ $((SECONDS - start)) -gt 2 ] || [ "$attempt" -eq 2 ]; then
    break
  fi
  echo "wine-run: the program ended at once with status $status and printed nothing; starting it once more" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
