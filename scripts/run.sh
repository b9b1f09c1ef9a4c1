#!/usr/bin/env bash
# Builds the client and runs it under Wine with the given command line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
source "$root/scripts/lib/build.sh"
source "$root/scripts/lib/wine_env.sh"
norvane_build "$root" >&2

trap wine_env_stop EXIT
wine_env_prefix "$NORVANE_BUILD_DIR/wineprefix"
wine_env_display
wine_env_server
set +e
wine "$NORVANE_BUILD_DIR/src/main/desktop-client.exe" "$@"
code=$?
set -e
exit $code
