#!/usr/bin/env bash
# The ctest fixture around every test run:
#   crash_rig.sh setup LOG_DIR RECORDER_EXE   empties LOG_DIR and makes RECORDER_EXE the Wine
#                                             prefix's debugger for unhandled exceptions
#   crash_rig.sh unattributed LOG_DIR         fails when a process outside every test's
#                                             environment crashed (LOG_DIR/unattributed.log)
set -euo pipefail
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
case "${1:-}" in
  setup)
    [ $# -eq 3 ] || { echo "usage: crash_rig.sh setup LOG_DIR RECORDER_EXE" >&2; exit 2; }
    [ -n "${WINEPREFIX:-}" ] || { echo "crash_rig: WINEPREFIX is not set (run the tests through scripts/test.sh)" >&2; exit 1; }
    [ -f "$3" ] || { echo "crash_rig: no recorder at $3" >&2; exit 1; }
    rm -rf "$2"
    mkdir -p "$2"
    debugger="\"$(windows_path "$3")\" --log \"$(windows_path "$2/unattributed.log")\" %ld %ld"
    key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    for view in 64 32; do
      wine reg add "$key" /reg:$view /v Debugger /d "$debugger" /f >/dev/null
      wine reg add "$key" /reg:$view /v Auto /d 1 /f >/dev/null
    done
    wine reg query "$key" /v Debugger | grep -qF "crash_recorder" ||
      { echo "crash_rig: the debugger did not register" >&2; exit 1; }
    echo "crash_rig: crashes are recorded in $2"
    ;;
  unattributed)
    [ $# -eq 2 ] || { echo "usage: crash_rig.sh unattributed LOG_DIR" >&2; exit 2; }
    if [ -s "$2/unattributed.log" ]; then
      echo "crash_rig: processes outside any test's environment crashed:"
      sed 's/^/rig: crash: /' "$2/unattributed.log"
      exit 1
    fi
    echo "crash_rig: no crash outside the tests"
    ;;
  *) echo "usage: crash_rig.sh setup LOG_DIR RECORDER_EXE | unattributed LOG_DIR" >&2; exit 2 ;;
esac
