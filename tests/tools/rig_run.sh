#!/usr/bin/env bash
# Runs one test for ctest and decides whether it passed:
#   rig_run.sh [--gtest] CRASH_LOG COMMAND...
# It passes only when COMMAND exits with 0, no crash was recorded in CRASH_LOG, and (with
# --gtest, for GoogleTest programs) the output has the closing line of tests/support/test_main.cpp,
# printed only when the program reached its end with every test passed (then a SIGKILL that
# Wine's server gives a slow exit does not count against it).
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

# Every process the test starts, Wine's included (Wine passes the environment on to the Linux
# side of each process it starts), carries this run's mark; whatever still carries it when the
# test is over is ended. ctest ends only the rig on a time-out, and Wine's processes are not the
# rig's children, so a reaper outside the rig's process group waits for the rig to go, then
# ends what is left: a later test never meets this one's client.
export NORVANE_RIG_RUN="${log##*/}:$$:$RANDOM$RANDOM"
mark="NORVANE_RIG_RUN=$NORVANE_RIG_RUN"
# The processes that carry the mark (one grep reads every environment; it lists itself too,
# and is gone before anything is ended).
marked() {
  local f p
  for f in $(grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    p=${f#/proc/} && p=${p%/environ}
    [ "$p" = "$$" ] || [ "$p" = "$BASHPID" ] || echo "$p"
  done
}
end_marked() {  # prints what it ends
  local p
  for p in $(marked); do
    grep -qzxF -- "$mark" "/proc/$p/environ" 2>/dev/null || continue  # ended meanwhile
    printf '%s %s\n' "$p" "$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c1-160)"
    kill -KILL "$p" 2>/dev/null
  done
}
reaper_script="$(declare -f marked end_marked)
tail --pid=\"\$1\" -f /dev/null
mark=\$2
end_marked >/dev/null"
setsid env -u NORVANE_RIG_RUN bash -c "$reaper_script" reaper "$$" "$mark" </dev/null >/dev/null 2>&1 &
reaper=$!

# The test's output goes through a pipe of the rig's to the log: once the test's own process has
# ended, what it left running (holding the pipe, a window, the instance mutex) is ended first,
# and the output ends with it.
output=$(mktemp)
pipe=$(mktemp -u)
mkfifo "$pipe"
trap 'rm -f "$output" "$pipe"; kill "$reaper" 2>/dev/null' EXIT
tee "$output" <"$pipe" &
tee_pid=$!
"$@" >"$pipe" 2>&1 &
wait $!
code=$?
left=$(end_marked)
wait "$tee_pid"
if [ -n "$left" ]; then
  echo "rig: ended what the test left running:"
  printf '  %s\n' "$left"
fi

closed=0
[ "$gtest" = 1 ] && tr -d '\r' <"$output" | grep -qxF "$closing_line" && closed=1
# Wine's server kills (SIGKILL) a process whose Linux side is still going a second after the
# process ended; on a busy machine a program that has printed its closing line can end so. Its
# tests all passed, and a crash on the way out is still recorded and fails it below.
if [ "$closed" = 1 ] && [ "$code" -eq 137 ]; then
  echo "rig: the program was killed after its closing line (Wine ends a slow exit so)"
  code=0
fi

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
if [ "$gtest" = 1 ] && [ "$closed" = 0 ]; then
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
