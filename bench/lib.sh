# Sourced by the bench scripts: configures the build folder as scripts/lib/build.sh does
# (when it is not configured yet) and builds one bench target only.
bench_build() {
  local root="$1" target="$2" log
  export NORVANE_BUILD_DIR=${NORVANE_BUILD_DIR:-$root/build}
  log=$(mktemp)
  if [ ! -f "$NORVANE_BUILD_DIR/build.ninja" ]; then
    if ! cmake -S "$root" -B "$NORVANE_BUILD_DIR" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DSERVICE_HOST=localhost \
        -DWEBVIEW2_BOOTSTRAPPER_URL=https://localhost/webview2/bootstrapper.exe >"$log" 2>&1; then
      cat "$log" >&2; rm -f "$log"; return 1
    fi
  fi
  if ! cmake --build "$NORVANE_BUILD_DIR" --target "$target" -- -j"$(nproc)" >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"; return 1
  fi
  rm -f "$log"
}
