#!/usr/bin/env bash
# The 10 000 x 5 reply as the page waits for it in the real client, beside its own JSON.parse
# and Debian's `sqlite3 -json` on the same rows:
#   bench/large_reply.sh [count]        (default 9 calls; each figure is the median)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-9}
source "$root/bench/lib/rig.sh"
source "$root/bench/lib/large_reply.sh"
bench_start "$root" desktop-client bench_large_reply
large_reply_measure "$root" "$count" "$bench_out/large.txt" || echo "large reply bench failed" >&2
cat "$bench_out/large.txt"
