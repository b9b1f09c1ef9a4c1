#!/usr/bin/env bash
# Builds the client and runs it under Wine with the given command line, beside the browser
# host and a local HTTPS stand-in of the service with two demo pages (/doctors and
# /win-client-overlay). Without a display it runs under Xvfb and saves a screenshot of the
# screen 15 s after the start to build/screenshot.png. Everything it started ends with the
# client, or on Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
source "$root/scripts/lib/build.sh"
source "$root/scripts/lib/wine_env.sh"
norvane_build "$root"

had_display=${DISPLAY:-}
trap wine_env_stop EXIT
wine_env_prefix "$NORVANE_BUILD_DIR/wineprefix"
wine_env_display caller
wine_env_server

export NORVANE_E2E_STATE="$NORVANE_BUILD_DIR/e2e"
client="$NORVANE_BUILD_DIR/src/main/desktop-client.exe"
screenshot=""
[ -z "$had_display" ] && screenshot="$NORVANE_BUILD_DIR/screenshot.png"
# The test service plays the service on 127.0.0.1:443 (the build's service host is localhost).
set +e
"$root/tests/e2e/run_with_services.sh" --port 443 bash -c '
  client=$1; screenshot=$2; shift 2
  wine "$client" "$@" &
  pid=$!
  trap "kill $pid 2>/dev/null" INT TERM
  if [ -n "$screenshot" ]; then
    (sleep 15; import -window root "$screenshot" 2>/dev/null && echo "run: screenshot saved to $screenshot" >&2) &
  fi
  wait $pid
' run "$client" "$screenshot" "$@"
code=$?
exit $code
