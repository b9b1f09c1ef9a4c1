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
printf '%-10s %12s %12s %8s\n' "" "client ms" "bare ms" "ratio"
for k in "median ms" "p95 ms" "mean ms"; do
  ours=$(roundtrip_figure "$out/keepalive.txt" "$k")
  bare=$(roundtrip_figure "$out/keepalive-bare.txt" "$k")
  printf '%-10s %12s %12s %8s\n' "${k% ms}" "$ours" "$bare" "$(awk -v a="$ours" -v b="$bare" 'BEGIN {printf "%.2f", a / b}')"
done
echo "($count trips each; goal: median ratio <= 1.5)"
echo "median, bare trips in turn without and with the page script's console line:" \
  "$(roundtrip_figure "$out/keepalive-bare.txt" "alternated-plain ms") and $(roundtrip_figure "$out/keepalive-bare.txt" "alternated-logged ms") ms;" \
  "host alone (page -> host -> Node client -> host -> page): $(roundtrip_figure "$out/keepalive-host.txt" "median ms") ms"
