#!/usr/bin/env bash
# Round trip page -> host -> layer (UI thread) -> host -> page, beside the host-only round
# trip (page -> host -> Node client -> host -> page), in one run:
#   bench/layer_roundtrip.sh [count]        (default 1000 messages)
# Builds bench_layer_roundtrip into $NORVANE_BUILD_DIR (default build/), runs it under Wine
# beside the HTTPS test service and a browser host on free ports, then bench/host_roundtrip.js.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-1000}
source "$root/bench/lib/rig.sh"
source "$root/bench/lib/layer_roundtrip.sh"
bench_start "$root" bench_layer_roundtrip
out=$bench_out
layer_roundtrip_measure "$root" "$count" "$out"

cat "$out/layer.txt" "$out/host.txt"
ratio_table "$out/layer.txt" "$out/host.txt" "layer ms" "host-only ms"
echo "($count messages each; goal: median ratio <= 2)"
