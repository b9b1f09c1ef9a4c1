# Sourced: configures the build folder $NORVANE_BUILD_DIR (once) and builds everything, or only
# the targets named after the source folder. Quiet when it works; the whole output when not.
norvane_build() {
  local root="$1" log
  shift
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
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  if ! cmake --build "$NORVANE_BUILD_DIR" "${targets[@]}" -- -j"$(nproc)" >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"; return 1
  fi
  rm -f "$log"
}
