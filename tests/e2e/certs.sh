#!/usr/bin/env bash
# Makes the certificates of the end-to-end tests in OUT_DIR (created if missing):
#   ca.pem, ca.der, ca.key   test CA (PEM and DER; the DER is what a Wine prefix imports)
#   server.pem, server.key   server certificate for localhost, hostile.test and 127.0.0.1
#   spki.txt                 base64 SHA-256 of the server's public key, for Chromium's
#                            --ignore-certificate-errors-spki-list
# Files already there and still valid for a day are kept, so repeated runs are cheap and
# a CA already trusted somewhere stays the same. Prints nothing unless something fails.
# Never point OUT_DIR into the repository: the keys are throwaway test keys.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 OUT_DIR" >&2
    exit 2
fi
out=$1
mkdir -p "$out"

# Several test processes may ask for the same folder at once.
exec 9>"$out/.lock"
flock -w 60 9 || { echo "certs.sh: could not lock $out/.lock" >&2; exit 1; }

files=(ca.pem ca.der ca.key server.pem server.key spki.txt)

complete() {
    local f
    for f in "${files[@]}"; do
        [ -s "$out/$f" ] || return 1
    done
    openssl x509 -in "$out/ca.pem" -noout -checkend 86400 >/dev/null 2>&1 || return 1
    openssl x509 -in "$out/server.pem" -noout -checkend 86400 >/dev/null 2>&1 || return 1
    openssl verify -CAfile "$out/ca.pem" "$out/server.pem" >/dev/null 2>&1 || return 1
}

if complete; then
    exit 0
fi

work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
log="$work/openssl.log"

# openssl is chatty on stderr even when it succeeds; show its output only on failure.
run() {
    if ! "$@" >>"$log" 2>&1; then
        echo "certs.sh: failed: $*" >&2
        cat "$log" >&2
        exit 1
    fi
}

cat >"$work/ca.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = ext
[dn]
CN = Norvane Test CA
O = Norvane Tests
[ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF

cat >"$work/server.ext" <<'EOF'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, DNS:hostile.test, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

# RSA rather than EC: the Windows-side TLS stack under Wine is the one to please.
run openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/ca.key"
run openssl req -new -x509 -config "$work/ca.cnf" -key "$work/ca.key" -sha256 -days 3650 \
    -set_serial "0x$(openssl rand -hex 16)" -out "$work/ca.pem"
run openssl x509 -in "$work/ca.pem" -outform DER -out "$work/ca.der"

run openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/server.key"
run openssl req -new -key "$work/server.key" -subj "/CN=localhost/O=Norvane Tests" -out "$work/server.csr"
# Under 398 days, so no client refuses it for its lifetime alone.
run openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -sha256 -days 397 \
    -set_serial "0x$(openssl rand -hex 16)" -extfile "$work/server.ext" -out "$work/server.pem"

openssl x509 -in "$work/server.pem" -noout -pubkey 2>>"$log" \
    | openssl pkey -pubin -outform DER 2>>"$log" \
    | openssl dgst -sha256 -binary 2>>"$log" \
    | base64 -w0 >"$work/spki.txt" || { cat "$log" >&2; exit 1; }
[ -s "$work/spki.txt" ] || { echo "certs.sh: empty SPKI hash" >&2; cat "$log" >&2; exit 1; }

chmod 600 "$work/ca.key" "$work/server.key"
# A set left half moved (a run killed here) fails the check above and is made anew.
for f in "${files[@]}"; do
    mv -f "$work/$f" "$out/$f"
done
