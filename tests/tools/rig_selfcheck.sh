#!/usr/bin/env bash
# Proves the rig's verdicts: runs programs that crash, end early or pass through rig_run.sh,
# each with a crash log of its own, and checks that the rig fails exactly the ones it must,
# naming the reason.
#   rig_selfcheck.sh RIG_RUN WINE CRASH_ON_PURPOSE RIG_PROBE
set -uo pipefail
[ $# -eq 4 ] || { echo "usage: rig_selfcheck.sh RIG_RUN WINE CRASH_ON_PURPOSE RIG_PROBE" >&2; exit 2; }
rig_run=$1 wine=$2 crasher=$3 probe=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
case_no=0

# check EXPECT PATTERN [--gtest] COMMAND...: the rig must give EXPECT (pass or fail), and its
# output must match PATTERN (extended regex).
check() {
  local expect=$1 pattern=$2 code
  shift 2
  case_no=$((case_no + 1))
  local out="$work/case$case_no.out" flags=()
  if [ "$1" = --gtest ]; then flags=(--gtest); shift; fi
  bash "$rig_run" "${flags[@]}" "$work/case$case_no.log" "$@" >"$out" 2>&1
  code=$?
  local verdict=pass
  [ $code -eq 0 ] || verdict=fail
  if [ "$verdict" != "$expect" ] || ! grep -qE "$pattern" "$out"; then
    failures=$((failures + 1))
    echo "FAIL case $case_no (${flags[*]} $*): expected $expect with /$pattern/, got $verdict (code $code):"
    sed 's/^/    /' "$out"
  else
    echo "ok   case $case_no: $expect: ${flags[*]} $*"
  fi
}

crash_line='rig: crash: CRASH .*crash_on_purpose\.exe pid [0-9]+ thread [0-9]+: exception 0xC0000005 at 0x'
check fail "$crash_line"                              "$wine" "$crasher" null-write
check fail "$crash_line"                              "$wine" "$crasher" thread
check fail 'exception 0xE0001234 at'                  "$wine" "$crasher" raise E0001234
check fail "$crash_line"                              "$wine" "$crasher" child null-write
check pass '^pid [0-9]+'                              "$wine" "$crasher" exit
check fail 'rig: FAILED: exit code 3$'                bash -c 'exit 3'
check pass 'reached its end: all tests passed'        --gtest env RIG_PROBE=pass "$wine" "$probe"
check fail 'did not reach its end'                    --gtest env RIG_PROBE=exit-early "$wine" "$probe"
check fail 'FAILED: exit code 1; the test program did' --gtest env RIG_PROBE=fail "$wine" "$probe"
check fail 'rig: crash: CRASH .*rig_probe\.exe'       --gtest env RIG_PROBE=crash "$wine" "$probe"
check fail 'rig: crash: CRASH .*rig_probe\.exe'       --gtest env RIG_PROBE=crash-at-exit "$wine" "$probe"
check fail 'did not reach its end'                    --gtest bash -c 'exit 0'
closing='=== test program reached its end: all tests passed ==='
check pass 'killed after its closing line'            --gtest bash -c "echo '$closing'; kill -KILL \$\$"
check fail 'exit code 137; the test program did not'  --gtest bash -c 'kill -KILL $$'
check fail 'FAILED: exit code 137$'                   bash -c "echo '$closing'; kill -KILL \$\$"

# What a test leaves running is ended once its program has ended, even when it has left the
# test's process group and holds the output pipe (as Wine's processes do); a leftover would
# keep this check waiting.
left="sleep 6$$1"
check pass 'rig: ended what the test left running' bash -c "setsid $left & exit 0"
pgrep -fx "$left" >/dev/null && { failures=$((failures + 1)); echo "FAIL: '$left' still runs"; }

# A rig ended from outside (ctest's time-out kills it) leaves its reaper, which ends the rest.
case_no=$((case_no + 1))
left="sleep 6$$2"
bash "$rig_run" "$work/case$case_no.log" bash -c "setsid $left </dev/null >/dev/null 2>&1 & exec sleep 6$$3" >/dev/null 2>&1 &
rig=$!
for _ in $(seq 600); do pgrep -fx "$left" >/dev/null && break; sleep 0.05; done
{ kill -KILL "$rig"; wait "$rig"; } 2>/dev/null
ended=0
for _ in $(seq 600); do pgrep -fx "$left" >/dev/null || { ended=1; break; }; sleep 0.05; done
if [ $ended = 1 ]; then
  echo "ok   case $case_no: pass: what a killed rig's test left is ended by its reaper"
else
  failures=$((failures + 1)); echo "FAIL case $case_no: '$left' still runs after its rig was killed"
  pkill -fx "$left"
fi
pkill -fx "sleep 6$$3"

echo "$failures of $case_no cases wrong"
[ $failures -eq 0 ]
