#!/usr/bin/env bash
# Runs one test for ctest and decides whether it passed:
#   rig_run.sh [--gtest] CRASH_LOG COMMAND...
# It passes only when COMMAND exits with 0, no crash was recorded in CRASH_LOG, and (with
# --gtest, for GoogleTest programs) the output has the closing line of tests/support/test_main.cpp,
# printed only when the program reached its end with every test passed.
# CRASH_LOG reaches the crash recorder through NORVANE_CRASH_LOG, which the test's programs and
# all their children inherit; the recorder reads it from the crashed process itself. The log
# is kept for the whole ctest run, so a crash also fails the test's repeats.
set -uo pipefail
closing_line='=== test program reached its end: all tests passed ==='
gtest=0
if [ "${1:-}" = --gtest ]; then gtest=1; shift; fi
if [ $# -lt 2 ]; then echo "usage: rig_run.sh [--gtest] CRASH_LOG COMMAND..." >&2; exit 2; fi
log=$1
shift
mkdir -p "$(dirname "$log")" || exit 2
log=$(cd "$(dirname "$log")" && pwd)/$(basename "$log")
earlier=0
[ -f "$log" ] && earlier=$(wc -l <"$log")
windows_log="Z:${log//\//\\}"
export NORVANE_CRASH_LOG="$windows_log"

output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$@" 2>&1 | tee "$output"
code=${PIPESTATUS[0]}

reasons=()
[ "$code" -eq 0 ] || reasons+=("exit code $code")
if [ -s "$log" ]; then
  reasons+=("crash recorded")
  n=0
  while IFS= read -r entry; do
    n=$((n + 1))
    if [ "$n" -le "$earlier" ]; then
      echo "rig: crash (in an earlier run of this test): $entry"
    else
      echo "rig: crash: $entry"
    fi
  done <"$log"
fi
if [ "$gtest" = 1 ] && ! tr -d '\r' <"$output" | grep -qxF "$closing_line"; then
  reasons+=("the test program did not reach its end with all tests passed")
fi
if [ ${#reasons[@]} -gt 0 ]; then
  text=${reasons[0]}
  for r in "${reasons[@]:1}"; do text+="; $r"; done
  echo "rig: FAILED: $text"
  [ "$code" -ne 0 ] && exit "$code"
  exit 1
fi
exit 0
