#!/usr/bin/env bash
# Signing: the build's packaging step (installer/package.sh) given a throw-away self-made
# certificate signs quorvan.exe and quorvan-ctl.exe of the installer and of the zip, the installer
# and the uninstaller it writes; each verifies with osslsigncode against that certificate, and the signed
# installer and uninstaller still run under Wine. The build's own packages, made without a
# certificate, are not signed.
# Usage: installer_signing.sh BUILD_DIR VERSION  (exit 77: skipped, no openssl/osslsigncode/display)
set -euo pipefail
build=$1
version=$2
source "$(dirname "$(readlink -f "$0")")/installer_prelude.sh"
for tool in openssl osslsigncode makensis unzip; do
    command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
needs_display
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
reset() {
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap 'reset; rm -rf "$work"' EXIT
reset
verify() {
    osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 ||
        { cat "$work/verify.log"; fail "$2 does not verify"; }
    grep -q "Subject: /CN=Quorvan test signing" "$work/verify.log" || fail "$2: another signer"
    ok
}
unsigned() {
    ! osslsigncode verify -in "$1" >"$work/verify.log" 2>&1 || fail "$2 is signed"
    grep -q "No signature found" "$work/verify.log" || { cat "$work/verify.log"; fail "$2"; }
    ok
}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorvan test signing" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log" ||
    { cat "$work/openssl.log"; fail "openssl req"; }
setup="$work/quorvan-signed-setup.exe"
QUORVAN_SIGN_CERT=$work/cert.pem QUORVAN_SIGN_KEY=$work/key.pem \
    "$here/../../installer/package.sh" "$work/stage" "$build/installer/quorvan.nsi" \
    "$build/app/quorvan.exe" "$build/ctl/quorvan-ctl.exe" "$build/installer/README.txt" \
    "$build/installer/LICENSE.txt" "$setup" "$work/portable.zip" >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "package.sh"; }
verify "$setup" "the installer"
unzip -q "$work/portable.zip" -d "$work/zip"
verify "$work/zip/quorvan.exe" "the zip's quorvan.exe"
verify "$work/zip/quorvan-ctl.exe" "the zip's quorvan-ctl.exe"
[ -f "$work/zip/LICENSE.txt" ] || fail "the zip has no LICENSE.txt"; ok

wine "$setup" /S >/dev/null 2>&1 || fail "the signed installer ended with $?"; ok
verify "$dir/quorvan.exe" "the installed quorvan.exe"
verify "$dir/quorvan-ctl.exe" "the installed quorvan-ctl.exe"
verify "$dir/uninstall.exe" "the uninstaller"
wine "C:\\Program Files\\Quorvan Control Utility\\uninstall.exe" /S >/dev/null 2>&1 ||
    fail "the signed uninstaller ended with $?"
for _ in $(seq 200); do [ -e "$dir" ] || break; sleep 0.05; done
[ ! -e "$dir" ] || fail "the signed uninstaller left the program folder"; ok

# Without a certificate, as the build made them.
unsigned "$build/quorvan-$version-setup.exe" "the unsigned build's installer"
unzip -q "$build/quorvan-$version-portable.zip" quorvan.exe -d "$work/plain"
unsigned "$work/plain/quorvan.exe" "the unsigned build's zip's quorvan.exe"
echo "$checks checks passed"
