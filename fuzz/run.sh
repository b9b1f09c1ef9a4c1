#!/usr/bin/env bash
# Builds the pure readers natively with the address and undefined-behaviour sanitizers and
# feeds each random inputs for a bounded time: fuzz/run.sh [SECONDS_PER_TARGET] (default 10).
# A crashing input lands in fuzz/crashes/; keep it as a unit-test case.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
"$root/scripts/setup.sh" >&2
cache=${NORVANE_CACHE:-$HOME/.cache/norvane-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
src=$root/src
g++ -std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -fwrapv \
  -I "$src" -I "$cache/sqlite" -o "$out/fuzz_readers" "$here/fuzz_readers.cpp" \
  "$src/function_call/read_function_call.cpp" "$src/function_call/read_call_id.cpp" "$src/function_call/read_request.cpp" \
  "$src/function_call/json_events.cpp" "$src/function_call/json_text.cpp" \
  "$src/function_call/message_log_text.cpp" "$src/function_call/origin_check.cpp" \
  "$src/win_helpers/ini_reader.cpp" "$src/win_helpers/url_parts.cpp" "$src/base/base64.cpp" \
  "$src/updater/exe_path_compare.cpp" "$src/base/utf.cpp" "$src/hardware_protector/hardware_key_output.cpp"
mkdir -p "$here/crashes"
cd "$here"
"$out/fuzz_readers" "${1:-10}"
