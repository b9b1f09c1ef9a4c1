#!/usr/bin/env bash
# Round trip page -> host -> layer (UI thread) -> host -> page, beside the host-only round
# trip (page -> host -> Node client -> host -> page), in one run:
#   bench/layer_roundtrip.sh [count]        (default 1000 messages)
# Builds bench_layer_roundtrip into $NORVANE_BUILD_DIR (default build/), runs it under Wine
# beside the HTTPS test service and a browser host on free ports, then bench/host_roundtrip.js.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-1000}
source "$root/scripts/lib/build.sh"
source "$root/scripts/lib/wine_env.sh"
norvane_build "$root" bench_layer_roundtrip

trap wine_env_stop EXIT
wine_env_prefix "$NORVANE_BUILD_DIR/wineprefix"
wine_env_display
wine_env_server

out=$(mktemp -d)
trap 'rm -rf "$out"; wine_env_stop' EXIT
mkdir "$out/user-data"
NORVANE_E2E_STATE="$NORVANE_BUILD_DIR/e2e" bash "$root/tests/e2e/run_with_services.sh" \
  wine "$NORVANE_BUILD_DIR/bench/bench_layer_roundtrip.exe" "$(winepath -w "$out/user-data" 2>/dev/null)" "$count" |
  tr -d '\r' >"$out/layer.txt"
node "$root/bench/host_roundtrip.js" "$count" >"$out/host.txt"

cat "$out/layer.txt" "$out/host.txt"
# "  median ms   1.234" -> 1.234
figure() { awk -v k="$2" '$1 " " $2 == k {print $3}' "$1"; }
printf '%-10s %12s %12s %8s\n' "" "layer ms" "host-only ms" "ratio"
for k in "median ms" "p95 ms" "mean ms"; do
  layer=$(figure "$out/layer.txt" "$k")
  host=$(figure "$out/host.txt" "$k")
  printf '%-10s %12s %12s %8s\n' "${k% ms}" "$layer" "$host" "$(awk -v a="$layer" -v b="$host" 'BEGIN {printf "%.2f", a / b}')"
done
echo "($count messages each; goal: median ratio <= 2)"
