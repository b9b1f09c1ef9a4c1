#!/usr/bin/env bash
# The handler's reading of one message: the one pass beside the three readings it replaced:
#   bench/request_read.sh [rounds]        (default 2000; each figure is the median)
# Builds bench_request_read into $NORVANE_BUILD_DIR (default build/) and runs it under Wine in
# that folder's prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib/rig.sh"
bench_start "$root" bench_request_read
wine "$NORVANE_BUILD_DIR/bench/bench_request_read.exe" "${1:-2000}" | tr -d '\r'
