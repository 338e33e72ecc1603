#!/usr/bin/env bash
# The installer under Wine: a silent install, its files, Start-menu entry (no desktop shortcut)
# and uninstall entry; the installed program starts and ends; the silent uninstall takes
# everything away again.
# Usage: installer_under_wine.sh SETUP_EXE DRIVER_EXE   (exit 77: skipped, no virtual display)
set -euo pipefail
setup=$1
driver=$2
: "${WINEPREFIX:?}"
[ -s "$WINEPREFIX/display" ] || { echo "skipped: the Wine fixture has no virtual display"; exit 77; }
DISPLAY=$(cat "$WINEPREFIX/display")
export DISPLAY

dir="$WINEPREFIX/drive_c/Program Files/Quorvan Control Utility"
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvan Control Utility.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvanControlUtility'
fail() { echo "FAIL: $*"; exit 1; }
checks=0
ok() { checks=$((checks + 1)); }
# gone PATH: waits up to 10 s for PATH to disappear (the uninstaller runs from a copy of itself).
gone() {
    for _ in $(seq 200); do [ -e "$1" ] || return 0; sleep 0.05; done
    return 1
}

# From no installation: the installer upgrades a registered one in place, wherever it is.
wine reg delete "$key" /f >/dev/null 2>&1 || true
rm -rf "$dir" "$link"

wine "$setup" /S >/dev/null 2>&1 || fail "the silent install ended with $?"
for f in quorvan.exe README.txt LICENSE.txt uninstall.exe; do
    [ -f "$dir/$f" ] || fail "not installed: $f"; ok
done
cmp -s "$dir/quorvan.exe" "$(dirname "$setup")/app/quorvan.exe" || fail "another quorvan.exe"; ok
[ -f "$link" ] || fail "no Start-menu entry"; ok
[ ! -e "$WINEPREFIX/drive_c/users/Public/Desktop/Quorvan Control Utility.lnk" ] ||
    fail "a desktop shortcut, not asked for"; ok
entry=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
for want in "DisplayName    REG_SZ    Quorvan Control Utility" "DisplayVersion    REG_SZ    1.0.0.1" \
    'UninstallString    REG_SZ    "C:\Program Files\Quorvan Control Utility\uninstall.exe"'; do
    grep -qF "$want" <<<"$entry" || { echo "$entry"; fail "uninstall entry lacks: $want"; }
    ok
done

# The installed program, as the Start-menu entry starts it.
wine "C:\\Program Files\\Quorvan Control Utility\\quorvan.exe" >/dev/null 2>&1 &
app=$!
answers=$(printf 'window 30000 Quorvan Control Utility\ntext 1007\nclick 1\nclosed 5000\n' |
    wine "$driver" 2>/dev/null | tr -d '\r')
[ "$answers" = $'ok\nok USB Idle\nok\nok' ] || { kill $app 2>/dev/null; fail "the installed program: $answers"; }
wait $app || fail "the installed program ended with $?"
ok

wine "C:\\Program Files\\Quorvan Control Utility\\uninstall.exe" /S >/dev/null 2>&1 ||
    fail "the silent uninstall ended with $?"
gone "$dir" || { ls -la "$dir"; fail "the program folder stayed"; }
ok
[ ! -e "$link" ] || fail "the Start-menu entry stayed"; ok
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry stayed"; ok
echo "$checks checks passed"
