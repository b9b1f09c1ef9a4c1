#!/usr/bin/env bash
# Makes the installer packages of the background-update tests in OUT_DIR (created if missing):
#   unsigned.msi   installs installed.txt into "NorvaneUpdateTest" under the 64-bit program files
#   signed.msi     the same package signed with a throwaway test certificate
#   client-v1.msi  the client's own package (scripts/lib/client_package.sh) of V1_EXE, whose
#   client-v2.msi  build stamp is in V1_STAMP, and of V2_EXE and V2_STAMP, signed the same way
# Needs Debian's wixl and osslsigncode. Never point OUT_DIR into the repository.
set -euo pipefail
if [ $# -ne 5 ] || [ -z "$1" ]; then
  echo "usage: $0 OUT_DIR V1_EXE V1_STAMP V2_EXE V2_STAMP" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in wixl osslsigncode openssl; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (apt-get install wixl osslsigncode openssl)" >&2; exit 1; }
done
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo installed >installed.txt
# package NAME PRODUCT_ID UPGRADE_CODE COMPONENT_ID FOLDER: NAME.wxs built into NAME.msi
package() {
  cat >"$1.wxs" <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$2" Name="Norvane Update Test Package" Language="1033" Version="1.0.0"
           Manufacturer="Norvane Test" UpgradeCode="$3">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="package.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="$5">
          <Component Id="Marker" Guid="$4" Win64="yes">
            <File Id="MarkerFile" Name="installed.txt" Source="installed.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Marker"/></Feature>
  </Product>
</Wix>
WXS
  wixl -a x64 -o "$1.msi" "$1.wxs"
}
package unsigned 6f1b7f2e-3c1a-4c52-9d0e-5a4d2b8e7c11 0c9e4a55-7d62-4e7b-a8b1-2f3e4d5c6b7a \
  4b8a2c1d-9e7f-4a3b-8c6d-1e2f3a4b5c6d NorvaneUpdateTest
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Norvane Update Test Signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
osslsigncode sign -certs cert.pem -key key.pem -n "Norvane update test" -in unsigned.msi -out signed.msi >/dev/null
# The client's packages as scripts/package.sh makes them, named by version and stamp.
client_package() {  # VERSION EXE STAMP
  local made
  made=$(NORVANE_SIGNING_CERT=$PWD/cert.pem NORVANE_SIGNING_KEY=$PWD/key.pem \
    "$root/scripts/lib/client_package.sh" "$2" "$3" "$PWD/client-$1")
  local stamp base version
  stamp=$(tr -d '[:space:]' <"$3")
  base=$(basename "$made")
  version=${base#norvane-desktop-client-} && version=${version%%-*}
  [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ && $base == "norvane-desktop-client-$version-${stamp//[^A-Za-z0-9._-]/-}.msi" ]] ||
    { echo "$0: the package's name is not of its version and stamp: $made" >&2; exit 1; }
  osslsigncode verify -CAfile cert.pem -in "$made" >/dev/null || { echo "$0: $made is not signed by the test signer" >&2; exit 1; }
  cp "$made" "client-$1.msi"
}
client_package v1 "$2" "$3"
client_package v2 "$4" "$5"
cp unsigned.msi signed.msi client-v1.msi client-v2.msi "$out/"
