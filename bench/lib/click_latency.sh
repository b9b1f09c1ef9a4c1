# Sourced by bench/click_latency.sh and bench/table.sh: click to changed picture in the
# client's window beside click to delivered frame in the host alone, in one run. Needs
# bench_click_latency built into $NORVANE_BUILD_DIR and the Wine prefix, server and display
# set up (scripts/lib/wine_env.sh).
source "$(dirname "${BASH_SOURCE[0]}")/rig.sh"

# click_latency_measure ROOT COUNT OUT_DIR: writes OUT_DIR/window.txt and OUT_DIR/host.txt,
# lines such as "median ms 101.5".
click_latency_measure() {
  local root=$1 count=$2 out=$3
  bench_in_rig "$NORVANE_BUILD_DIR/bench/bench_click_latency.exe" "$count" "$out/window.txt" || return 1
  node "$root/bench/click_latency.js" "$count" >"$out/host.txt"
}

# click_figure FILE KEY: "median ms 101.5" with KEY "median ms" -> 101.5
click_figure() { bench_figure "$@"; }
