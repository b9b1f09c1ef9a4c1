# Sourced by bench/layer_roundtrip.sh and bench/table.sh: the browser layer's round trip
# beside the host-only one, in one run. Needs bench_layer_roundtrip built into
# $NORVANE_BUILD_DIR and the Wine prefix, server and display set up (scripts/lib/wine_env.sh).
source "$(dirname "${BASH_SOURCE[0]}")/rig.sh"

# layer_roundtrip_measure ROOT COUNT OUT_DIR: writes OUT_DIR/layer.txt (page -> host -> layer
# -> host -> page) and OUT_DIR/host.txt (page -> host -> Node client -> host -> page).
# While it runs, the browser's CPU is sampled (browser_cpu_sampler), so that OUT_DIR/browser.txt
# gives the browser's share beside the client's while the animated page is visible.
layer_roundtrip_measure() {
  local root=$1 count=$2 out=$3 sampler code=0
  browser_cpu_sampler >"$out/browser-cpu.txt" &
  sampler=$!
  bench_in_rig "$NORVANE_BUILD_DIR/bench/bench_layer_roundtrip.exe" "$count" "$out/layer.txt" || code=1
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  [ $code = 0 ] || return 1
  # The browser's CPU over the window the bench measured, in percent of one core.
  read -r from to < <(awk '$1 == "window" {print $3, $4}' "$out/layer.txt")
  awk -v from="$from" -v to="$to" -v hz="$(getconf CLK_TCK)" '
    $1 <= from {a_t = $1; a_c = $2} $1 >= to && !b_t {b_t = $1; b_c = $2}
    END {if (a_t && b_t) printf "  browser cpu%%   %10.1f\n", (b_c - a_c) / hz / ((b_t - a_t) / 1000) * 100}' \
    "$out/browser-cpu.txt" >"$out/browser.txt"
  node "$root/bench/host_roundtrip.js" "$count" >"$out/host.txt"
}

# Every 200 ms: the time (ms since 1970) and the CPU ticks used so far by every Chromium process.
browser_cpu_sampler() {
  while true; do
    local ticks=0 f
    for f in /proc/[0-9]*/stat; do
      { read -r line <"$f"; } 2>/dev/null || continue  # a process that ended meanwhile
      case "$line" in *"(chromium)"*|*"(chrome)"*|*"(chrome_crashpad)"*) ;; *) continue ;; esac
      set -- ${line##*) }
      ticks=$((ticks + ${12} + ${13}))
    done
    echo "$(date +%s%3N) $ticks"
    sleep 0.2
  done
}

# roundtrip_figure FILE KEY: "  median ms   1.234" with KEY "median ms" -> 1.234
roundtrip_figure() { bench_figure "$@"; }
