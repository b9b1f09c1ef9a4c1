#!/usr/bin/env bash
# Makes the client's signed installer package from one build of desktop-client.exe:
#   client_package.sh EXE STAMP_FILE OUT_DIR
# STAMP_FILE is the build stamp the exe was linked with (generated/<target>_stamp.txt). The
# package goes to OUT_DIR/norvane-desktop-client-<version>-<stamp>.msi, and its path is printed.
# Its version is the stamp's date and time: <year - 2000>.<month>.<day>.<hour><minute>.
# Signed with NORVANE_SIGNING_CERT (PEM certificate, with its chain) and NORVANE_SIGNING_KEY
# (PEM private key; NORVANE_SIGNING_KEY_PASSWORD_FILE holds its password if it has one).
# Needs Debian's wixl and osslsigncode.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 EXE STAMP_FILE OUT_DIR" >&2
  exit 2
fi
exe=$1 stamp_file=$2 out=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "client_package: $*" >&2; exit 1; }
for tool in wixl osslsigncode; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[ -f "$exe" ] || fail "no executable at $exe"
: "${NORVANE_SIGNING_CERT:?the signing certificate (NORVANE_SIGNING_CERT) is not set}"
: "${NORVANE_SIGNING_KEY:?the signing key (NORVANE_SIGNING_KEY) is not set}"
[ -r "$NORVANE_SIGNING_CERT" ] || fail "cannot read the signing certificate $NORVANE_SIGNING_CERT"
[ -r "$NORVANE_SIGNING_KEY" ] || fail "cannot read the signing key $NORVANE_SIGNING_KEY"

stamp=$(tr -d '[:space:]' <"$stamp_file" 2>/dev/null) || fail "cannot read the build stamp $stamp_file"
[[ $stamp =~ ^([0-9]{4})-([0-9]{2})-([0-9]{2})_([0-9]{2})-([0-9]{2})-[0-9]{2}_ ]] ||
  fail "the build has no stamp of date and time ('$stamp'): build it from a git checkout"
# Fields without leading zeros; the Windows Installer compares the first three.
version="$((10#${BASH_REMATCH[1]} - 2000)).$((10#${BASH_REMATCH[2]})).$((10#${BASH_REMATCH[3]})).$((10#${BASH_REMATCH[4]}${BASH_REMATCH[5]}))"
# A branch name may hold characters a file name should not.
name="norvane-desktop-client-$version-${stamp//[^A-Za-z0-9._-]/-}.msi"

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl takes the package's files by paths relative to where it runs.
cp "$exe" "$work/desktop-client.exe"
(cd "$work" && wixl -a x64 -D Version="$version" -o unsigned.msi "$root/resources/desktop-client.wxs") \
  >"$work/wixl.log" 2>&1 || { cat "$work/wixl.log" >&2; fail "wixl failed"; }
pass=()
[ -n "${NORVANE_SIGNING_KEY_PASSWORD_FILE:-}" ] && pass=(-readpass "$NORVANE_SIGNING_KEY_PASSWORD_FILE")
osslsigncode sign -certs "$NORVANE_SIGNING_CERT" -key "$NORVANE_SIGNING_KEY" "${pass[@]}" -h sha256 \
  -n "Norvane" -in "$work/unsigned.msi" -out "$work/signed.msi" >"$work/sign.log" 2>&1 || { cat "$work/sign.log" >&2; fail "signing failed"; }
mv -f "$work/signed.msi" "$out/$name"
echo "$out/$name"
