#!/usr/bin/env bash
# A page's keepalive round trip in the real client beside the bare page -> binding -> Node ->
# page round trip on the same Chromium, in one run:
#   bench/keepalive.sh [count]        (default 500 trips each, after 50 warm-up)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-500}
source "$root/bench/lib/rig.sh"
source "$root/bench/lib/keepalive.sh"
bench_start "$root" desktop-client bench_keepalive
out=$bench_out
keepalive_measure "$root" "$count" "$out"

cat "$out/keepalive.txt" "$out/keepalive-bare.txt" "$out/keepalive-host.txt"
ratio_table "$out/keepalive.txt" "$out/keepalive-bare.txt" "client ms" "bare ms"
echo "($count trips each; goal: median ratio <= 1.5)"
echo "median, bare trips in turn without and with the page script's console line:" \
  "$(bench_figure "$out/keepalive-bare.txt" "alternated-plain ms") and $(bench_figure "$out/keepalive-bare.txt" "alternated-logged ms") ms;" \
  "host alone (page -> host -> Node client -> host -> page): $(bench_figure "$out/keepalive-host.txt" "median ms") ms"
