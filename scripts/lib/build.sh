# Sourced: configures and builds the client and its tests into $NORVANE_BUILD_DIR.
norvane_build() {
  local root="$1"
  export NORVANE_BUILD_DIR=${NORVANE_BUILD_DIR:-$root/build}
  if [ ! -f "$NORVANE_BUILD_DIR/build.ninja" ]; then
    cmake -S "$root" -B "$NORVANE_BUILD_DIR" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DSERVICE_HOST=localhost >/dev/null
  fi
  cmake --build "$NORVANE_BUILD_DIR" -- -j"$(nproc)" | grep -v '^\[' || true
  test "${PIPESTATUS[0]}" -eq 0
}
