# Sourced by bench/large_reply.sh and bench/table.sh: the 10 000 x 5 reply as the page waits
# for it in the real client (bench_large_reply beside the local-API pages on port 443), and
# Debian's `sqlite3 -json` on the same rows. Needs bench_large_reply and the client built into
# $NORVANE_BUILD_DIR and the Wine prefix, server and display set up (scripts/lib/wine_env.sh).

# large_reply_rows FILE: the bench rows (the same kinds of text as bench_db_query's), made natively.
large_reply_rows() {
  rm -f "$1"
  sqlite3 "$1" "CREATE TABLE bench_rows (a TEXT, b TEXT, c TEXT, d TEXT, e TEXT);
    WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 9999)
    INSERT INTO bench_rows SELECT
      'Jos' || char(233) || ' M' || char(252) || 'ller-' || printf('%06d', x),
      printf('2024-%02d-%02dT%02d:%02d:00Z', x % 12 + 1, x % 28 + 1, x % 24, x % 60),
      printf('note \"%d\" for the visit' || char(9) || 'of row %d', x * 7, x),
      printf('Lorem ipsum dolor sit amet, consectetur adipiscing elit %d.', x),
      printf('%08x-%04x-%04x-%012x', (x * 2654435761) % 4294967296, x % 65536, (x * 31) % 65536, x * 97)
    FROM n;"
}

# large_reply_measure ROOT COUNT OUT_FILE: the page's figures (median of COUNT calls), then the
# CLI's median of COUNT native runs with its start, all lines in OUT_FILE.
large_reply_measure() {
  local root=$1 count=$2 out=$3
  local db="$NORVANE_BUILD_DIR/bench/large_reply.sqlite"
  large_reply_rows "$db" || return 1
  NORVANE_CLIENT_EXE="$NORVANE_BUILD_DIR/src/main/desktop-client.exe" NORVANE_E2E_STATE="$NORVANE_BUILD_DIR/e2e" \
    bash "$root/tests/e2e/run_with_services.sh" --port 443 --pages "$root/tests/e2e/local-api-pages" \
    wine "$NORVANE_BUILD_DIR/bench/bench_large_reply.exe" "$(winepath -w "$db" 2>/dev/null)" "$count" |
    tr -d '\r' >"$out"
  local code=${PIPESTATUS[0]} times=() start
  for _ in $(seq 0 "$count"); do
    start=$(date +%s%N)
    sqlite3 -json "$db" "SELECT a, b, c, d, e FROM bench_rows" >/dev/null
    times+=($(( $(date +%s%N) - start )))
  done
  printf '  %-34s %10s ms\n' "sqlite3 -json (Debian CLI, native)" \
    "$(printf '%s\n' "${times[@]:1}" | sort -n | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m / 1e6}')" >>"$out"
  rm -f "$db"
  return "$code"
}
