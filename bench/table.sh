#!/usr/bin/env bash
# The client's performance figures beside their references, measured in one run and printed
# as one markdown table (measure | ours | reference | ratio | goal):
#   bench/table.sh [starts]        (default 15 starts of each exe)
# Builds the client and the bench targets into $NORVANE_BUILD_DIR (default build/), then under
# Wine in that folder's prefix: the layer round trip (bench/lib/layer_roundtrip.sh), a page's
# keepalive in the real client beside the bare binding round trip (bench/lib/keepalive.sh), one JPEG
# frame decoded by ours and by WIC (bench/lib/frame_decode.sh), the SQL reply and encrypted
# values (bench/lib/db_query.sh), the large reply as the page waits for it in the real client
# (bench/lib/large_reply.sh) and the host's delivery of it (bench/host_delivery.js),
# `--version` start to exit beside a program that does nothing,
# the exe's size, and the client's memory with both windows open (bench_client_memory, beside
# the test service on port 443). Progress goes to stderr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
starts=${1:-15}
roundtrips=1000
keepalives=500
clicks=30
db_repeats=9
decodes=60
source "$root/bench/lib/rig.sh"
source "$root/bench/lib/layer_roundtrip.sh"
source "$root/bench/lib/db_query.sh"
source "$root/bench/lib/large_reply.sh"
source "$root/bench/lib/keepalive.sh"
source "$root/bench/lib/click_latency.sh"
source "$root/bench/lib/frame_decode.sh"

note() { echo "table: [${SECONDS}s] $*" >&2; }

note "building"
bench_start "$root" desktop-client bench_layer_roundtrip bench_db_query bench_click_latency bench_frame_decode bench_client_memory bench_trivial bench_large_reply bench_keepalive
out=$bench_out
client="$NORVANE_BUILD_DIR/src/main/desktop-client.exe"
trivial="$NORVANE_BUILD_DIR/bench/bench_trivial.exe"

# --- figures -------------------------------------------------------------------------------

note "layer round trip ($roundtrips messages each way)"
layer_roundtrip_measure "$root" "$roundtrips" "$out" || note "layer round trip failed"

note "keepalive round trip in the client and the bare binding round trip ($keepalives trips each)"
keepalive_measure "$root" "$keepalives" "$out" || note "keepalive bench failed"

note "click to changed picture ($clicks clicks each way)"
mkdir -p "$out/click"
click_latency_measure "$root" "$clicks" "$out/click" || note "click latency failed"

note "JPEG decode of a 1280x800 frame ($decodes each, ours and WIC interleaved)"
frame_decode_measure "$decodes" "$out/frame_decode.txt" || note "frame decode bench failed"

note "SQL reply and encrypted values (median of $db_repeats)"
db_query_measure "$db_repeats" "$out/db.txt" || note "db query bench failed"

note "the large reply as the page waits for it, and the host's delivery of it (median of $db_repeats)"
large_reply_measure "$root" "$db_repeats" "$out/large.txt" || note "large reply bench failed"
node "$root/bench/host_delivery.js" "$db_repeats" >"$out/delivery.txt" || note "host delivery bench failed"

# Wall time of one `wine EXE ARGS...` in microseconds; the wineserver is already up.
run_us() {
  local start
  start=$(date +%s%N)
  wine "$@" >/dev/null 2>&1 </dev/null || true
  echo $(( ($(date +%s%N) - start) / 1000 ))
}
median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) exit; print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

note "start to exit ($starts runs each, interleaved)"
version_line=$(wine "$client" --version 2>/dev/null </dev/null | tr -d '\r' || true)
run_us "$trivial" >/dev/null  # warm: the first start of each maps the files
run_us "$client" --version >/dev/null
: >"$out/start-client.txt"
: >"$out/start-trivial.txt"
for i in $(seq "$starts"); do
  # Alternating which goes first, so a load that comes and goes hits both alike.
  if (( i % 2 )); then
    run_us "$trivial" >>"$out/start-trivial.txt"
    run_us "$client" --version >>"$out/start-client.txt"
  else
    run_us "$client" --version >>"$out/start-client.txt"
    run_us "$trivial" >>"$out/start-trivial.txt"
  fi
done

note "memory with both windows open (the test service on port 443: waits while another run holds it)"
app=$(mktemp -d)
# Runs inside run_with_services.sh: its shell ($PPID here) started the browser host.
NORVANE_E2E_STATE="$NORVANE_BUILD_DIR/e2e" bash "$root/tests/e2e/run_with_services.sh" --port 443 bash -c '
  bench=$1 client=$2 app=$3 out=$4
  services=$PPID
  # Straight into the file: a pipe through tr would hold the lines back until the end.
  wine "$bench" "$(winepath -w "$client")" "$(winepath -w "$app")" "$(winepath -w "$app")\\done" >"$out.raw" 2>"$out.err" &
  for _ in $(seq 300); do
    grep -q "^MEASURED" "$out.raw" 2>/dev/null && break
    jobs -r | grep -q . || break
    sleep 0.5
  done
  tr -d "\r" <"$out.raw" >"$out"
  if grep -q "^MEASURED" "$out"; then
    descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
    host=$(pgrep -P "$services" -f "browser-host/host.js" | head -n1)
    rss=0 pss=0 n=0
    for p in ${host:+$host $(descendants "$host")}; do
      r=$(awk "/^VmRSS:/ {print \$2}" "/proc/$p/status" 2>/dev/null) || continue
      s=$(awk "/^Pss:/ {print \$2}" "/proc/$p/smaps_rollup" 2>/dev/null) || s=0
      rss=$((rss + ${r:-0})) pss=$((pss + ${s:-0})) n=$((n + 1))
    done
    echo "host tree processes $n" >>"$out"
    echo "host tree rss KiB $rss" >>"$out"
    echo "host tree pss KiB $pss" >>"$out"
    # The client as the Linux side sees it: the Wine process running the copy in $app.
    exe_win=$(winepath -w "$app/desktop-client.exe")
    for p in $(pgrep -f "desktop-client.exe"); do
      if tr "\0" " " <"/proc/$p/cmdline" 2>/dev/null | grep -qF "$exe_win"; then
        awk "/^(RssAnon|VmSwap|VmRSS):/ {print \"client unix \" \$1 \" KiB \" \$2}" "/proc/$p/status" >>"$out"
        break
      fi
    done
  fi
  touch "$app/done"
  wait
' memory "$NORVANE_BUILD_DIR/bench/bench_client_memory.exe" "$client" "$app" "$out/memory.txt" ||
  note "memory bench failed: $(cat "$out/memory.txt.err" 2>/dev/null)"
rm -rf "$app"

# --- table ---------------------------------------------------------------------------------

# calc EXPR VARS...: awk arithmetic on numbers, or "n/a" when one is missing.
calc() {
  local expr=$1 fmt=$2
  shift 2
  for v in "$@"; do [[ $v =~ ^[0-9.]+$ ]] || { echo "n/a"; return; }; done
  awk -v a="${1:-}" -v b="${2:-}" -v c="${3:-}" "BEGIN {printf \"$fmt\", $expr}"
}
with_unit() { [[ $1 == n/a || -z $1 ]] && echo "n/a" || echo "$1 $2"; }
verdict() { [ "$1" = n/a ] && echo "" || { [ "$1" = 1 ] && echo "met" || echo "MISSED"; }; }
row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }

layer_median=$(roundtrip_figure "$out/layer.txt" "median ms" 2>/dev/null || true)
host_median=$(roundtrip_figure "$out/host.txt" "median ms" 2>/dev/null || true)
layer_p95=$(roundtrip_figure "$out/layer.txt" "p95 ms" 2>/dev/null || true)
host_p95=$(roundtrip_figure "$out/host.txt" "p95 ms" 2>/dev/null || true)
rt_ratio=$(calc "a / b" "%.2f" "$layer_median" "$host_median")
keep_median=$(roundtrip_figure "$out/keepalive.txt" "median ms" 2>/dev/null || true)
plain_median=$(roundtrip_figure "$out/keepalive-plain.txt" "median ms" 2>/dev/null || true)
bare_median=$(roundtrip_figure "$out/keepalive-bare.txt" "median ms" 2>/dev/null || true)
keep_p95=$(roundtrip_figure "$out/keepalive.txt" "p95 ms" 2>/dev/null || true)
plain_p95=$(roundtrip_figure "$out/keepalive-plain.txt" "p95 ms" 2>/dev/null || true)
keep_ratio=$(calc "a / b" "%.2f" "$keep_median" "$plain_median")
bare_plain=$(roundtrip_figure "$out/keepalive-bare.txt" "alternated-plain ms" 2>/dev/null || true)
bare_logged=$(roundtrip_figure "$out/keepalive-bare.txt" "alternated-logged ms" 2>/dev/null || true)
keep_host=$(roundtrip_figure "$out/keepalive-host.txt" "median ms" 2>/dev/null || true)
anim_median=$(roundtrip_figure "$out/layer.txt" "animated-median ms" 2>/dev/null || true)
anim_ratio=$(calc "a / b" "%.2f" "$anim_median" "$layer_median")
shown_fps=$(roundtrip_figure "$out/layer.txt" "shown frames/s" 2>/dev/null || true)
trips_fps=$(roundtrip_figure "$out/layer.txt" "trips frames/s" 2>/dev/null || true)
client_cpu=$(roundtrip_figure "$out/layer.txt" "client cpu%" 2>/dev/null || true)
hidden_cpu=$(roundtrip_figure "$out/layer.txt" "hidden cpu%" 2>/dev/null || true)
hidden_fps=$(roundtrip_figure "$out/layer.txt" "hidden frames/s" 2>/dev/null || true)
browser_cpu=$(roundtrip_figure "$out/browser.txt" "browser cpu%" 2>/dev/null || true)

click_window=$(click_figure "$out/click/window.txt" "median ms" 2>/dev/null || true)
click_host=$(click_figure "$out/click/host.txt" "median ms" 2>/dev/null || true)
paint_median=$(click_figure "$out/click/window.txt" "paint_median ms" 2>/dev/null || true)
paint_p95=$(click_figure "$out/click/window.txt" "paint_p95 ms" 2>/dev/null || true)

decode_ours=$(frame_decode_figure "$out/frame_decode.txt" "ours median ms" 2>/dev/null || true)
decode_wic=$(frame_decode_figure "$out/frame_decode.txt" "wic median ms" 2>/dev/null || true)
decode_ours_p95=$(frame_decode_figure "$out/frame_decode.txt" "ours p95 ms" 2>/dev/null || true)
decode_wic_p95=$(frame_decode_figure "$out/frame_decode.txt" "wic p95 ms" 2>/dev/null || true)
frame_kib=$(awk '$1 == "frame" {printf "%.0f", $4 / 1024}' "$out/frame_decode.txt" 2>/dev/null || true)

plain=$(db_query_figure "$out/db.txt" "plain sqlite3_step loop" 2>/dev/null || true)
reply=$(db_query_figure "$out/db.txt" "exec_db_query + write_reply + free" 2>/dev/null || true)
cli=$(db_query_figure "$out/db.txt" "sqlite3 -json (Debian CLI, native)" 2>/dev/null || true)
select=$(db_query_figure "$out/db.txt" "same SELECT, no decryption" 2>/dev/null || true)
get=$(db_query_figure "$out/db.txt" "get_encrypted_value" 2>/dev/null || true)
db_ratio=$(calc "a / b" "%.2f" "$reply" "$plain")
get_ratio=$(calc "a / b" "%.2f" "$get" "$select")
page_wait=$(db_query_figure "$out/large.txt" "page: execDbQueryAsync until rows" 2>/dev/null || true)
page_cli=$(db_query_figure "$out/large.txt" "sqlite3 -json (Debian CLI, native)" 2>/dev/null || true)
page_ratio=$(calc "a / b" "%.2f" "$page_wait" "$page_cli")
delivery=$(db_query_figure "$out/delivery.txt" "host: postMessage until delivered" 2>/dev/null || true)
delivery_parse=$(db_query_figure "$out/delivery.txt" "page: its own JSON.parse of it" 2>/dev/null || true)
delivery_ratio=$(calc "a / b" "%.2f" "$delivery" "$delivery_parse")
delivery_floor=$(db_query_figure "$out/delivery.txt" "protocol floor: no-op 64 KiB" 2>/dev/null || true)
floor_ratio=$(calc "a / b" "%.2f" "$delivery" "$delivery_floor")
floor_parse_ratio=$(calc "a / b" "%.2f" "$delivery_floor" "$delivery_parse")

client_start=$(median <"$out/start-client.txt" | awk '{printf "%.1f", $1 / 1000}')
trivial_start=$(median <"$out/start-trivial.txt" | awk '{printf "%.1f", $1 / 1000}')

build_type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ {print $2}' "$NORVANE_BUILD_DIR/CMakeCache.txt")
size=$(stat -c %s "$client")
trivial_size=$(stat -c %s "$trivial")
x86_64-w64-mingw32-strip -o "$out/stripped.exe" "$client"
stripped_size=$(stat -c %s "$out/stripped.exe")
if [ "$size" = "$stripped_size" ]; then strip_note="stripped"; else strip_note="not stripped: $stripped_size B stripped"; fi

memory_figure() { awk -v k="$1" 'index($0, k " ") == 1 {print $NF; exit}' "$out/memory.txt" 2>/dev/null; }
private=$(memory_figure "private bytes MiB")
pagefile=$(memory_figure "pagefile usage MiB")
settled=$(grep -o -m1 -E '^(settled|NOT SETTLED) after [0-9]+ samples' "$out/memory.txt" 2>/dev/null || echo "no figure")
rss_kib=$(memory_figure "host tree rss KiB")
pss_kib=$(memory_figure "host tree pss KiB")
host_procs=$(memory_figure "host tree processes")
anon_kib=$(awk '/^client unix RssAnon:/ {print $NF}' "$out/memory.txt" 2>/dev/null)
mib_of_kib() { calc "a / 1024" "%.1f" "$1"; }

echo "| measure | ours | reference | ratio | goal |"
echo "| --- | --- | --- | --- | --- |"
row "request round trip, median ($roundtrips messages; layer vs host only)" \
  "$(with_unit "$layer_median" ms)" "$(with_unit "$host_median" ms)" "$rt_ratio" \
  "≤ 2 $(verdict "$(calc "a <= 2" "%d" "$rt_ratio")")"
row "request round trip, p95" "$(with_unit "$layer_p95" ms)" "$(with_unit "$host_p95" ms)" \
  "$(calc "a / b" "%.2f" "$layer_p95" "$host_p95")" "—"
row "a page's keepalive round trip, median ($keepalives trips; real client vs bare page → binding → Node → page on the same Chromium, one plain protocol session)" \
  "$(with_unit "$keep_median" ms)" "$(with_unit "$plain_median" ms)" "$keep_ratio" \
  "≤ 1.2 $(verdict "$(calc "a <= 1.2" "%d" "$keep_ratio")")"
row "a page's keepalive round trip, p95" "$(with_unit "$keep_p95" ms)" "$(with_unit "$plain_p95" ms)" \
  "$(calc "a / b" "%.2f" "$keep_p95" "$plain_p95")" "—"
row "where a keepalive's time goes: the bare trip through the automation library's sessions, median (vs on one plain session)" \
  "$(with_unit "$bare_median" ms)" "$(with_unit "$plain_median" ms)" "$(calc "a / b" "%.2f" "$bare_median" "$plain_median")" "—"
row "where a keepalive's time goes: the bare trip with the page script's console line, median (vs without it, the two taken in turn)" \
  "$(with_unit "$bare_logged" ms)" "$(with_unit "$bare_plain" ms)" "$(calc "a / b" "%.2f" "$bare_logged" "$bare_plain")" "—"
row "where a keepalive's time goes: the host alone, page → host → Node client → host → page, median (vs the bare trip on one plain session)" \
  "$(with_unit "$keep_host" ms)" "$(with_unit "$plain_median" ms)" "$(calc "a / b" "%.2f" "$keep_host" "$plain_median")" "—"
row "request round trip with an animated page at 1280×800, median (vs the same on the still page)" \
  "$(with_unit "$anim_median" ms)" "$(with_unit "$layer_median" ms)" "$anim_ratio" \
  "≤ 1.5 $(verdict "$(calc "a <= 1.5" "%d" "$anim_ratio")")"
row "client CPU with the animated page visible, % of one core (vs Chromium's, all its processes)" \
  "$(with_unit "$client_cpu" %)" "$(with_unit "$browser_cpu" %)" "—" \
  "≤ 100 % $(verdict "$(calc "a <= 100" "%d" "$client_cpu")")"
row "frames shown per second, animated page visible, no messages (in brackets: while the animated round trips run, frames yielding to messages; window hidden: CPU, frames/s)" \
  "$(with_unit "$shown_fps" /s) ($(with_unit "$trips_fps" /s))" "$(with_unit "$hidden_cpu" %), $(with_unit "$hidden_fps" /s)" "—" \
  "hidden: no frames $(verdict "$(calc "a == 0" "%d" "$hidden_fps")")"
row "click to changed picture at 1280×800, median ($clicks clicks; window shows it vs host delivers the frame)" \
  "$(with_unit "$click_window" ms)" "$(with_unit "$click_host" ms)" "$(calc "a / b" "%.2f" "$click_window" "$click_host")" \
  "≤ 1.3 $(verdict "$(calc "a / b <= 1.3" "%d" "$click_window" "$click_host")"); host ≤ 40 ms $(verdict "$(calc "a <= 40" "%d" "$click_host")")"
row "UI thread per repaint of a 1280×800 frame, median (p95)" \
  "$(with_unit "$paint_median" ms) ($(with_unit "$paint_p95" ms))" "—" "—" \
  "< 5 ms $(verdict "$(calc "a < 5" "%d" "$paint_median")")"
row "JPEG decode of a 1280×800 frame, median (p95) ($decodes decodes of one ${frame_kib:-?} KiB quality-80 frame; ours vs WIC)" \
  "$(with_unit "$decode_ours" ms) ($(with_unit "$decode_ours_p95" ms))" "$(with_unit "$decode_wic" ms) ($(with_unit "$decode_wic_p95" ms))" \
  "$(calc "a / b" "%.2f" "$decode_ours" "$decode_wic")" "faster than WIC $(verdict "$(calc "a < b" "%d" "$decode_ours" "$decode_wic")")"
row "exec_db_query + reply, 10 000 rows × 5 text columns (vs raw sqlite3_step loop)" \
  "$(with_unit "$reply" ms)" "$(with_unit "$plain" ms)" "$db_ratio" \
  "≤ 2 $(verdict "$(calc "a <= 2" "%d" "$db_ratio")")"
row "exec_db_query + reply (vs Debian \`sqlite3 -json\`, native, its start included)" \
  "$(with_unit "$reply" ms)" "$(with_unit "$cli" ms)" "$(calc "a / b" "%.2f" "$reply" "$cli")" "—"
row "the same reply as the page waits for it, median (real client, execDbQueryAsync until the rows; vs Debian \`sqlite3 -json\` on the same rows, native, its start included)" \
  "$(with_unit "$page_wait" ms)" "$(with_unit "$page_cli" ms)" "$page_ratio" \
  "≤ 1.5 $(verdict "$(calc "a <= 1.5" "%d" "$page_ratio")")"
row "the host's delivery of that reply into a page on its own socket, median (vs the page's own JSON.parse of it)" \
  "$(with_unit "$delivery" ms)" "$(with_unit "$delivery_parse" ms)" "$delivery_ratio" \
  "≤ 1.5 $(verdict "$(calc "a <= 1.5" "%d" "$delivery_ratio")")"
row "what the delivery would cost through the browser's protocol at least: the same bytes as 64 KiB evaluations that do nothing (vs the page's JSON.parse: ${floor_parse_ratio}×)" \
  "$(with_unit "$delivery" ms)" "$(with_unit "$delivery_floor" ms)" "$floor_ratio" "—"
row "encrypted get per call, key at hand (vs the same plain SELECT)" \
  "$(with_unit "$get" µs)" "$(with_unit "$select" µs)" "$get_ratio" \
  "≤ 1.3 $(verdict "$(calc "a <= 1.3" "%d" "$get_ratio")")"
row "\`desktop-client.exe --version\` start to exit under Wine, median of $starts (vs \`int main(){return 0;}\`)" \
  "$(with_unit "$client_start" ms)" "$(with_unit "$trivial_start" ms)" \
  "$(calc "a / b" "%.2f" "$client_start" "$trivial_start")" "—"
row "exe size ($build_type build, $strip_note; vs the trivial exe)" \
  "$size B ($(calc "a / 1048576" "%.2f" "$size") MiB)" "$trivial_size B" "$(calc "a / b" "%.0f" "$size" "$trivial_size")" "—"
row "UI process private bytes, both windows open and idle (under Wine the committed private regions; $settled)" \
  "$(with_unit "$private" MiB)" "—" "—" "—"
row "UI process as Wine counts it: PagefileUsage, its Linux RssAnon + swap (/proc: RssAnon $(with_unit "$(mib_of_kib "$anon_kib")" MiB))" \
  "$(with_unit "$pagefile" MiB)" "—" "—" "—"
row "browser host + Chromium, Linux side ($host_procs processes; RSS sum, PSS sum in brackets)" \
  "$(with_unit "$(mib_of_kib "$rss_kib")" MiB) ($(with_unit "$(mib_of_kib "$pss_kib")" MiB))" "—" "—" "—"

note "done (${version_line:-no version line})"
