#!/usr/bin/env bash
# Signs a Windows executable in place (Authenticode, SHA-256) with osslsigncode, by the
# certificate and key in QUORVAN_SIGN_CERT and QUORVAN_SIGN_KEY (PEM; the key unencrypted).
# makensis runs it on the uninstaller and the installer it writes; package.sh on quorvan.exe.
# Usage: sign.sh FILE
set -euo pipefail
file=$1
: "${QUORVAN_SIGN_CERT:?}" "${QUORVAN_SIGN_KEY:?}"
osslsigncode sign -certs "$QUORVAN_SIGN_CERT" -key "$QUORVAN_SIGN_KEY" -h sha256 \
    -n "Quorvan Control Utility" -in "$file" -out "$file.signed" >/dev/null
mv -f "$file.signed" "$file"
