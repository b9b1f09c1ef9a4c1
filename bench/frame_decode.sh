#!/usr/bin/env bash
# A screenshot-like 1280x800 JPEG frame decoded by the client's decoder (libjpeg-turbo) and by
# WIC, the same bytes, interleaved, in one run:
#   bench/frame_decode.sh [count]        (default 60 decodes each)
# Builds bench_frame_decode into $NORVANE_BUILD_DIR (default build/) and runs it under Wine in
# that folder's prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-60}
source "$root/bench/lib/rig.sh"
source "$root/bench/lib/frame_decode.sh"
bench_start "$root" bench_frame_decode

frame_decode_measure "$count" "$bench_out/frame_decode.txt"
cat "$bench_out/frame_decode.txt"
