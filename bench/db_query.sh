#!/usr/bin/env bash
# exec_db_query's reply JSON beside a plain sqlite3_step loop, get_encrypted_value beside the
# same SELECT without decryption, and Debian's `sqlite3 -json` on the same file:
#   bench/db_query.sh [repeats]        (default 9; each figure is the median)
# Builds bench_db_query into $NORVANE_BUILD_DIR (default build/) and runs it under Wine in
# that folder's prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeats=${1:-9}
source "$root/scripts/lib/build.sh"
source "$root/scripts/lib/wine_env.sh"
norvane_build "$root" bench_db_query

trap wine_env_stop EXIT
wine_env_prefix "$NORVANE_BUILD_DIR/wineprefix"
wine_env_server

db="$NORVANE_BUILD_DIR/bench/db_query.sqlite"
out=$(mktemp)
trap 'rm -f "$out" "$db"; wine_env_stop' EXIT
wine "$NORVANE_BUILD_DIR/bench/bench_db_query.exe" "$(winepath -w "$db" 2>/dev/null)" "$repeats" | tr -d '\r' >"$out"
cat "$out"

if command -v sqlite3 >/dev/null; then
  # A native process per run: its start is in the figure (a few ms at most).
  times=()
  for _ in $(seq 0 "$repeats"); do
    start=$(date +%s%N)
    sqlite3 -json "$db" "SELECT a, b, c, d, e FROM bench_rows" >/dev/null
    times+=($(( $(date +%s%N) - start )))
  done
  cli=$(printf '%s\n' "${times[@]:1}" | sort -n | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m / 1e6}')
  plain=$(awk '/plain sqlite3_step loop/ {print $(NF - 1)}' "$out")
  reply=$(awk '/exec_db_query \+ write_reply/ {print $6}' "$out")
  printf '  %-34s %10s %-3s %s\n' "sqlite3 -json (Debian CLI, native)" "$cli" "ms" \
    "$(awk -v c="$cli" -v p="$plain" -v r="$reply" 'BEGIN {printf "%.2f x plain loop, reply = %.2f x CLI", c / p, r / c}')"
else
  echo "  sqlite3 -json: the sqlite3 CLI is not installed (scripts/setup.sh installs it)"
fi
