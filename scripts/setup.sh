#!/usr/bin/env bash
# Installs everything the build and the tests need. Idempotent: a second run only checks.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${NORVANE_CACHE:-$HOME/.cache/norvane-build}
mkdir -p "$cache"

packages=(
  wine wine64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  cmake ninja-build xvfb xauth x11-utils googletest libcli11-dev rapidjson-dev tcl dpkg-dev
  build-essential python3 openssl sqlite3 chromium wixl osslsigncode xdotool imagemagick
  fonts-wine  # Marlett: the symbols of the caption buttons
  nasm  # the SIMD code of libjpeg-turbo
  fonts-dejavu-core  # the text of the frame-decode bench's page
)
# Node.js: a machine that already has it (with its own npm) keeps it; else Debian's.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

add_deb_src() {
  # Source packages come from the same suites as the machine's binary packages.
  local out=/etc/apt/sources.list.d/norvane-deb-src.sources
  [ -f "$out" ] && return 0
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src ' /etc/apt/sources.list; then
    return 0
  fi
  local tmp; tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q 'debian' "$f" || continue
    sed -e 's/^Types: deb$/Types: deb-src/' "$f" >>"$tmp"; echo >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb [^#]*debian' /etc/apt/sources.list; then
    grep -E '^deb [^#]*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$tmp.list"
    sudo_ cp "$tmp.list" /etc/apt/sources.list.d/norvane-deb-src.list
    rm -f "$tmp.list"
  fi
  if [ ! -s "$tmp" ] && [ ! -f /etc/apt/sources.list.d/norvane-deb-src.list ]; then
    rm -f "$tmp"
    echo "setup: no Debian package source found to add source packages from" >&2
    return 1
  fi
  [ -s "$tmp" ] && sudo_ cp "$tmp" "$out"
  rm -f "$tmp"
  sudo_ apt-get update -qq
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_ dpkg --add-architecture i386 2>/dev/null || true
  sudo_ apt-get update -qq
  DEBIAN_FRONTEND=noninteractive sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# SQLite amalgamation from Debian's source package, cached by package version.
sqlite_version=$(apt-cache policy sqlite3 2>/dev/null | awk '/Candidate:/ {print $2}')
if [ -z "$sqlite_version" ] || [ "$sqlite_version" = "(none)" ]; then
  sudo_ apt-get update -qq
  sqlite_version=$(apt-cache policy sqlite3 | awk '/Candidate:/ {print $2}')
fi
sqlite_dir="$cache/sqlite-$sqlite_version"
if [ ! -f "$sqlite_dir/sqlite3.c" ]; then
  add_deb_src
  work=$(mktemp -d)
  ( cd "$work"
    apt-get source --download-only -qq "sqlite3=$sqlite_version" >/dev/null 2>&1 || apt-get source --download-only -qq sqlite3 >/dev/null
    dsc=$(ls sqlite3_*.dsc | head -n 1)
    dpkg-source --no-check -x "$dsc" src >/dev/null
    cd src
    ./configure >/dev/null
    make sqlite3.c >/dev/null )
  # Into place whole, as libjpeg-turbo below: a run that stops half-way leaves nothing half.
  mkdir -p "$work/out"
  cp "$work/src/sqlite3.c" "$work/src/sqlite3.h" "$work/out/"
  rm -rf "$sqlite_dir.tmp$$"
  mv "$work/out" "$sqlite_dir.tmp$$"
  [ -f "$sqlite_dir/sqlite3.c" ] || rm -rf "$sqlite_dir"  # an incomplete one of an older set-up
  mv -T "$sqlite_dir.tmp$$" "$sqlite_dir" 2>/dev/null || rm -rf "$sqlite_dir.tmp$$"
  rm -rf "$work"
fi
ln -sfn "$sqlite_dir" "$cache/sqlite"

# libjpeg-turbo's TurboJPEG library from Debian's source package, built static for MinGW with
# its SIMD code (nasm), cached by package version. Built in a scratch folder and moved into
# place whole, so an interrupted or concurrent run never leaves a half library behind.
jpeg_version=$(apt-cache policy libturbojpeg0 2>/dev/null | awk '/Candidate:/ {print $2}')
if [ -z "$jpeg_version" ] || [ "$jpeg_version" = "(none)" ]; then
  sudo_ apt-get update -qq
  jpeg_version=$(apt-cache policy libturbojpeg0 | awk '/Candidate:/ {print $2}')
fi
jpeg_dir="$cache/libjpeg-turbo-${jpeg_version#*:}"
if [ ! -f "$jpeg_dir/lib/libturbojpeg.a" ]; then
  add_deb_src
  echo "setup: building libjpeg-turbo $jpeg_version for MinGW"
  work=$(mktemp -d)
  ( cd "$work"
    apt-get source --download-only -qq "libjpeg-turbo=$jpeg_version" >/dev/null 2>&1 || apt-get source --download-only -qq libjpeg-turbo >/dev/null
    dsc=$(ls libjpeg-turbo_*.dsc | head -n 1)
    dpkg-source --no-check -x "$dsc" src >/dev/null
    cmake -S src -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/unused" \
      -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF -DREQUIRE_SIMD=ON >cmake.log 2>&1 ||
      { cat cmake.log >&2; exit 1; }
    cmake --build build --target turbojpeg-static -- -j"$(nproc)" >build.log 2>&1 || { cat build.log >&2; exit 1; }
    mkdir -p out/lib out/include
    cp build/libturbojpeg.a out/lib/
    cp src/turbojpeg.h out/include/ )
  rm -rf "$jpeg_dir.tmp$$"
  mv "$work/out" "$jpeg_dir.tmp$$"
  mv -T "$jpeg_dir.tmp$$" "$jpeg_dir" 2>/dev/null || rm -rf "$jpeg_dir.tmp$$"
  rm -rf "$work"
fi
ln -sfn "$jpeg_dir" "$cache/libjpeg-turbo"

# The browser host's own packages, pinned by its lock file (from the npm cache when it has them,
# so that a run without network after a change of the lock file still installs); the browser is Debian's.
if [ ! -d "$here/browser-host/node_modules/playwright-core" ] ||
   [ "$here/browser-host/package-lock.json" -nt "$here/browser-host/node_modules/.package-lock.json" ]; then
  (cd "$here/browser-host" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefer-offline --no-audit --no-fund --loglevel=error >/dev/null)
fi

echo "setup: ready (sqlite $sqlite_version in $cache/sqlite, libjpeg-turbo $jpeg_version in $cache/libjpeg-turbo)"
