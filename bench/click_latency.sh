#!/usr/bin/env bash
# Click to changed picture in the client's window (page painted by the browser layer) beside
# click to delivered frame in the browser host alone, in one run, at 1280x800:
#   bench/click_latency.sh [count]        (default 30 clicks)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-30}
source "$root/bench/lib/rig.sh"
source "$root/bench/lib/click_latency.sh"
bench_start "$root" bench_click_latency
out=$bench_out
click_latency_measure "$root" "$count" "$out"

ratio_table "$out/window.txt" "$out/host.txt" "window ms" "host ms"
echo "($count clicks each; goal: window median <= 100 ms)"
echo "UI thread per repaint of the frame: median $(click_figure "$out/window.txt" "paint_median ms") ms, p95 $(click_figure "$out/window.txt" "paint_p95 ms") ms (goal < 5 ms)"
