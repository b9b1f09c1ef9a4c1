#!/usr/bin/env bash
# Makes the installer packages of the background-update tests in OUT_DIR (created if missing):
#   unsigned.msi   installs installed.txt into "NorvaneUpdateTest" under the 64-bit program files
#   signed.msi     the same package signed with a throwaway test certificate
# Needs Debian's wixl and osslsigncode. Never point OUT_DIR into the repository.
set -euo pipefail
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi
for tool in wixl osslsigncode openssl; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (apt-get install wixl osslsigncode openssl)" >&2; exit 1; }
done
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo installed >installed.txt
cat >package.wxs <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="6f1b7f2e-3c1a-4c52-9d0e-5a4d2b8e7c11" Name="Norvane Update Test Package" Language="1033" Version="1.0.0"
           Manufacturer="Norvane Test" UpgradeCode="0c9e4a55-7d62-4e7b-a8b1-2f3e4d5c6b7a">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="package.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="NorvaneUpdateTest">
          <Component Id="Marker" Guid="4b8a2c1d-9e7f-4a3b-8c6d-1e2f3a4b5c6d" Win64="yes">
            <File Id="MarkerFile" Name="installed.txt" Source="installed.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Marker"/></Feature>
  </Product>
</Wix>
WXS
wixl -a x64 -o unsigned.msi package.wxs
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Norvane Update Test Signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
osslsigncode sign -certs cert.pem -key key.pem -n "Norvane update test" -in unsigned.msi -out signed.msi >/dev/null
cp unsigned.msi signed.msi "$out/"
