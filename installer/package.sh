#!/usr/bin/env bash
# Makes the installer and the portable zip from the built quorvan.exe and quorvan-ctl.exe. With
# QUORVAN_SIGN_CERT and QUORVAN_SIGN_KEY set (a certificate and its key, PEM) the two programs
# they hand out, the uninstaller and the installer are signed; unset, nothing is.
# Usage: [MAKENSIS=...] [CMAKE=...] package.sh STAGE NSI EXE CTL_EXE README LICENSE SETUP ZIP
#        (absolute paths)
set -euo pipefail
stage=$1 nsi=$2 exe=$3 ctl=$4 readme=$5 licence=$6 setup=$7 zip=$8
here=$(dirname "$(readlink -f "$0")")
sign=()
if [ -n "${QUORVAN_SIGN_CERT:-}" ] || [ -n "${QUORVAN_SIGN_KEY:-}" ]; then
    [ -n "${QUORVAN_SIGN_CERT:-}" ] && [ -n "${QUORVAN_SIGN_KEY:-}" ] ||
        { echo "signing needs both QUORVAN_SIGN_CERT and QUORVAN_SIGN_KEY" >&2; exit 1; }
    command -v osslsigncode >/dev/null || { echo "signing needs osslsigncode" >&2; exit 1; }
    sign=("-DQUORVAN_SIGN=$here/sign.sh")
fi
rm -rf "$stage"
mkdir -p "$stage"
cp "$exe" "$stage/quorvan.exe"
cp "$ctl" "$stage/quorvan-ctl.exe"
cp "$readme" "$stage/README.txt"
cp "$licence" "$stage/LICENSE.txt"
if [ ${#sign[@]} -ne 0 ]; then
    "$here/sign.sh" "$stage/quorvan.exe"
    "$here/sign.sh" "$stage/quorvan-ctl.exe"
fi
"${MAKENSIS:-makensis}" -V2 -WX -NOCD "-DQUORVAN_EXE=$stage/quorvan.exe" \
    "-DQUORVAN_CTL_EXE=$stage/quorvan-ctl.exe" "-DQUORVAN_SETUP=$setup" "${sign[@]}" "$nsi"
rm -f "$zip"
(cd "$stage" && "${CMAKE:-cmake}" -E tar cf "$zip" --format=zip quorvan.exe quorvan-ctl.exe README.txt \
    LICENSE.txt)
