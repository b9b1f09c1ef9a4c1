# Sourced by bench/layer_roundtrip.sh and bench/table.sh: the browser layer's round trip
# beside the host-only one, in one run. Needs bench_layer_roundtrip built into
# $NORVANE_BUILD_DIR and the Wine prefix, server and display set up (scripts/lib/wine_env.sh).
source "$(dirname "${BASH_SOURCE[0]}")/rig.sh"

# layer_roundtrip_measure ROOT COUNT OUT_DIR: writes OUT_DIR/layer.txt (page -> host -> layer
# -> host -> page) and OUT_DIR/host.txt (page -> host -> Node client -> host -> page).
layer_roundtrip_measure() {
  local root=$1 count=$2 out=$3
  bench_in_rig "$NORVANE_BUILD_DIR/bench/bench_layer_roundtrip.exe" "$count" "$out/layer.txt" || return 1
  node "$root/bench/host_roundtrip.js" "$count" >"$out/host.txt"
}

# roundtrip_figure FILE KEY: "  median ms   1.234" with KEY "median ms" -> 1.234
roundtrip_figure() { awk -v k="$2" '$1 " " $2 == k {print $3}' "$1"; }
