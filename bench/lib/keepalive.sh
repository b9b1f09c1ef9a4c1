# Sourced by bench/keepalive.sh and bench/table.sh: a page's keepalive round trip in the real
# client (bench_keepalive beside the local-API pages on port 443) and the bare page -> binding
# -> Node -> page round trip on the same Chromium, on one plain protocol session
# (bench/keepalive_plain.js) and through the automation library's sessions
# (bench/keepalive_bare.js), in one run. Needs
# bench_keepalive and the client built into $NORVANE_BUILD_DIR and the Wine prefix, server and
# display set up (scripts/lib/wine_env.sh). Their figures are read with bench_figure (rig.sh).

# keepalive_measure ROOT COUNT OUT_DIR: writes OUT_DIR/keepalive.txt (the client's) and
# OUT_DIR/keepalive-plain.txt (the bare trip on a plain session), OUT_DIR/keepalive-bare.txt
# (the bare trip through the library), each with "median ms", "p95 ms" and "mean ms";
# to tell where the time goes, the bare bench's "alternated-plain ms" and "alternated-logged ms"
# (medians of trips taken in turn without and with the page script's console line) and
# OUT_DIR/keepalive-host.txt, the host alone (bench/host_roundtrip.js).
keepalive_measure() {
  local root=$1 count=$2 out=$3
  NORVANE_CLIENT_EXE="$NORVANE_BUILD_DIR/src/main/desktop-client.exe" NORVANE_E2E_STATE="$NORVANE_BUILD_DIR/e2e" \
    bash "$root/tests/e2e/run_with_services.sh" --port 443 --pages "$root/tests/e2e/local-api-pages" \
    wine "$NORVANE_BUILD_DIR/bench/bench_keepalive.exe" "$count" | tr -d '\r' >"$out/keepalive.txt"
  [ "${PIPESTATUS[0]}" = 0 ] || return 1
  node "$root/bench/keepalive_plain.js" "$count" >"$out/keepalive-plain.txt" || return 1
  node "$root/bench/keepalive_bare.js" "$count" >"$out/keepalive-bare.txt" || return 1
  node "$root/bench/host_roundtrip.js" "$count" >"$out/keepalive-host.txt"
}
