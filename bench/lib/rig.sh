# Sourced by the bench/lib scripts: a bench program under Wine beside the HTTPS test service
# and a browser host on free ports (tests/e2e/run_with_services.sh).

# bench_in_rig EXE COUNT OUT_FILE: runs `EXE USER_DATA_FOLDER COUNT` with a fresh user-data
# folder, its output (without carriage returns) in OUT_FILE.
bench_in_rig() {
  local exe=$1 count=$2 out=$3
  local user_data windows_path
  user_data=$(mktemp -d)
  # Without its Windows path the program would get an empty folder, which the layer takes as
  # the current one: the browser's profile would land in the checkout.
  if ! windows_path=$(winepath -w "$user_data" 2>/dev/null) || [ -z "$windows_path" ]; then
    echo "bench: no Windows path for $user_data (winepath failed)" >&2
    rm -rf "$user_data"
    return 1
  fi
  NORVANE_E2E_STATE="$NORVANE_BUILD_DIR/e2e" bash "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/run_with_services.sh" \
    wine "$exe" "$windows_path" "$count" | tr -d '\r' >"$out"
  local code=${PIPESTATUS[0]}
  # The browser leaves symbolic links in the user-data folder; it goes here, on the Linux side.
  rm -rf "$user_data"
  return "$code"
}

# bench_start ROOT TARGETS...: what every bench script does first. Builds the targets into
# $NORVANE_BUILD_DIR, starts the Wine environment of that folder (prefix, display, server)
# and makes a scratch folder $bench_out; both go when the script exits.
bench_start() {
  local root=$1
  shift
  source "$root/scripts/lib/build.sh"
  source "$root/scripts/lib/wine_env.sh"
  norvane_build "$root" "$@"
  trap wine_env_stop EXIT
  wine_env_prefix "$NORVANE_BUILD_DIR/wineprefix"
  wine_env_display
  wine_env_server
  bench_out=$(mktemp -d)
  trap 'rm -rf "$bench_out"; wine_env_stop' EXIT
}

# bench_figure FILE KEY: "  median ms   1.234" with KEY "median ms" -> 1.234
bench_figure() { awk -v k="$2" '$1 " " $2 == k {print $3}' "$1"; }

# ratio_table OURS_FILE REFERENCE_FILE OURS_HEADING REFERENCE_HEADING: median, p95 and mean of
# both side by side, and ours / reference.
ratio_table() {
  local ours=$1 reference=$2 k a b
  printf '%-10s %12s %12s %8s\n' "" "$3" "$4" "ratio"
  for k in "median ms" "p95 ms" "mean ms"; do
    a=$(bench_figure "$ours" "$k")
    b=$(bench_figure "$reference" "$k")
    printf '%-10s %12s %12s %8s\n' "${k% ms}" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')"
  done
}
