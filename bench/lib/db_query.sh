# Sourced by bench/db_query.sh and bench/table.sh: bench_db_query's figures under Wine, then
# Debian's `sqlite3 -json` on the same file. Needs bench_db_query built into
# $NORVANE_BUILD_DIR and the Wine prefix and server set up (scripts/lib/wine_env.sh).

# db_query_measure REPEATS OUT_FILE: each figure the median of REPEATS, all lines in OUT_FILE.
db_query_measure() {
  local repeats=$1 out=$2
  local db="$NORVANE_BUILD_DIR/bench/db_query.sqlite"
  if ! wine "$NORVANE_BUILD_DIR/bench/bench_db_query.exe" "$(winepath -w "$db" 2>/dev/null)" "$repeats" |
      tr -d '\r' >"$out"; then
    rm -f "$db"
    return 1
  fi
  if command -v sqlite3 >/dev/null; then
    # A native process per run: its start is in the figure (a few ms at most).
    local times=() start
    for _ in $(seq 0 "$repeats"); do
      start=$(date +%s%N)
      sqlite3 -json "$db" "SELECT a, b, c, d, e FROM bench_rows" >/dev/null
      times+=($(( $(date +%s%N) - start )))
    done
    local cli plain reply
    cli=$(printf '%s\n' "${times[@]:1}" | sort -n | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m / 1e6}')
    plain=$(db_query_figure "$out" "plain sqlite3_step loop")
    reply=$(db_query_figure "$out" "exec_db_query + write_reply + free")
    printf '  %-34s %10s %-3s %s\n' "sqlite3 -json (Debian CLI, native)" "$cli" "ms" \
      "$(awk -v c="$cli" -v p="$plain" -v r="$reply" 'BEGIN {printf "%.2f x plain loop, reply = %.2f x CLI", c / p, r / c}')" >>"$out"
  else
    echo "  sqlite3 -json: the sqlite3 CLI is not installed (scripts/setup.sh installs it)" >>"$out"
  fi
  rm -f "$db"
}

# db_query_figure FILE NAME: the figure of the row named NAME ("  NAME<padding> 1.234 ms ...").
db_query_figure() {
  awk -v n="$2" 'substr($0, 1, 2) == "  " {
    label = substr($0, 3, 34); sub(/ +$/, "", label)
    if (label == n) { split(substr($0, 37), w, " "); print w[1]; exit }
  }' "$1"
}
