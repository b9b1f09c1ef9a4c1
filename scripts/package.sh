#!/usr/bin/env bash
# Builds desktop-client.exe and its signed installer package into build/package/ (the build
# folder is $NORVANE_BUILD_DIR when set), named with the package's version and build stamp.
# The deployment signs with NORVANE_SIGNING_CERT and NORVANE_SIGNING_KEY (PEM files; see
# scripts/lib/client_package.sh). Without them the package is signed with a throwaway test
# certificate, made once in the build folder: good for the tests' Wine prefixes, trusted by
# no real Windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
source "$root/scripts/lib/build.sh"
norvane_build "$root" desktop-client
build=$NORVANE_BUILD_DIR

if [ -z "${NORVANE_SIGNING_CERT:-}" ] && [ -z "${NORVANE_SIGNING_KEY:-}" ]; then
  signing="$build/package-test-signing"
  if ! openssl x509 -in "$signing/cert.pem" -noout -checkend 86400 >/dev/null 2>&1 || [ ! -s "$signing/key.pem" ]; then
    mkdir -p "$signing"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signing/key.pem" -out "$signing/cert.pem" -days 30 \
      -subj "/CN=Norvane Test Signer (throwaway)" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
    chmod 600 "$signing/key.pem"
  fi
  export NORVANE_SIGNING_CERT="$signing/cert.pem" NORVANE_SIGNING_KEY="$signing/key.pem"
  echo "package: NORVANE_SIGNING_CERT and NORVANE_SIGNING_KEY are not set; signing with the throwaway test certificate $signing/cert.pem" >&2
fi
host=$(sed -n 's/^SERVICE_HOST:STRING=//p' "$build/CMakeCache.txt")
package=$("$root/scripts/lib/client_package.sh" "$build/src/main/desktop-client.exe" \
  "$build/generated/desktop-client_stamp.txt" "$build/package")
echo "package: $package (service host $host)" >&2
echo "$package"
