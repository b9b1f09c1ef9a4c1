#!/usr/bin/env bash
# exec_db_query's reply JSON beside a plain sqlite3_step loop, get_encrypted_value beside the
# same SELECT without decryption, and Debian's `sqlite3 -json` on the same file:
#   bench/db_query.sh [repeats]        (default 9; each figure is the median)
# Builds bench_db_query into $NORVANE_BUILD_DIR (default build/) and runs it under Wine in
# that folder's prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeats=${1:-9}
source "$root/bench/lib/rig.sh"
source "$root/bench/lib/db_query.sh"
bench_start "$root" bench_db_query

db_query_measure "$repeats" "$bench_out/db.txt"
cat "$bench_out/db.txt"
