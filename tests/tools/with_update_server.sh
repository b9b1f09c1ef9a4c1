#!/usr/bin/env bash
# Runs a test program under Wine beside the local HTTPS update server on 127.0.0.1:443:
#   with_update_server.sh WINE TRUST_TOOL TEST_PROGRAM [ARGS...]
# First the test CA is made (tests/e2e/certs.sh) and trusted in the Wine prefix of the run,
# by a process of its own, since a process settles its trust at its first HTTPS check. With
# NORVANE_FAKE_BOOTSTRAPPER set and osslsigncode at hand, a signed copy of that program is
# made for the test as well. The test program gets NORVANE_UPDATE_SERVER_DIR, the server's
# control folder (see update_server.js), and NORVANE_SIGNED_BOOTSTRAPPER when there is one.
# The server ends with this script, and after 290 s in any case. Runs wait for each other on a
# lock file, since the client only ever talks to port 443.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
wine=$1
trust=$2
shift 2
state=${NORVANE_UPDATE_TEST_STATE:?}
mkdir -p "$state"

# One server on the port at a time, also across build folders on the same machine; a run in a
# network of its own (unshare -n) has a port 443 of its own, and a lock of its own. Children
# do not get the lock's descriptor: a wineserver started by them would hold it on.
net=$(readlink /proc/self/ns/net 2>/dev/null | tr -dc '0-9')
exec 8>"/tmp/norvane-https-port-443${net:+-net$net}.lock"
flock -w 240 8 || { echo "with_update_server: port 443 stays taken by another run" >&2; exit 1; }

windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

"$root/tests/e2e/certs.sh" "$state/certs"
timeout 60 "$wine" "$trust" "$(windows_path "$state/certs/ca.der")" 8>&-

control=$(mktemp -d "$state/server.XXXXXX")
pid=
stop() {
  exec 7>&- || true
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$control"
}
trap stop EXIT

if [ -n "${NORVANE_FAKE_BOOTSTRAPPER:-}" ] && command -v osslsigncode >/dev/null; then
  signing="$state/signing"
  mkdir -p "$signing"
  if [ ! -s "$signing/signer.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Norvane Test Signing" \
      -addext "extendedKeyUsage=codeSigning" -keyout "$signing/signer.key" -out "$signing/signer.pem" >/dev/null 2>&1
  fi
  osslsigncode sign -certs "$signing/signer.pem" -key "$signing/signer.key" \
    -in "$NORVANE_FAKE_BOOTSTRAPPER" -out "$control/signed_bootstrapper.exe" >/dev/null
  export NORVANE_SIGNED_BOOTSTRAPPER="$control/signed_bootstrapper.exe"
fi

# The server ends when its standard input closes; this shell holds the pipe open.
exec 7> >(exec node "$here/update_server.js" --cert "$state/certs/server.pem" --key "$state/certs/server.key" \
  --control "$control" --lifetime 290 >"$control/server.out" 2>&1 8>&-)
pid=$!
for _ in $(seq 2600); do
  grep -q '^SERVING ' "$control/server.out" 2>/dev/null && break
  sleep 0.05
done
if ! grep -q '^SERVING ' "$control/server.out"; then
  echo "with_update_server: the server did not start:" >&2
  cat "$control/server.out" >&2
  exit 1
fi

set +e
NORVANE_UPDATE_SERVER_DIR=$control timeout 280 "$wine" "$@" 8>&-
code=$?
set -e
exit $code
