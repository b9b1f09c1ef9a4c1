#!/usr/bin/env bash
# Runs every test from a fresh machine: set-up, build, then ctest under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
source "$root/scripts/lib/build.sh"
source "$root/scripts/lib/wine_env.sh"
norvane_build "$root"

trap wine_env_stop EXIT
wine_env_prefix "$NORVANE_BUILD_DIR/wineprefix"
wine_env_display
wine_env_server
ctest --test-dir "$NORVANE_BUILD_DIR" -j"$(nproc)" --output-on-failure "$@"
