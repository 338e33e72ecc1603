#!/usr/bin/env bash
# The installer under Wine: a silent install, its files, Start-menu entry (no desktop shortcut)
# and uninstall entry; the installed program starts and ends, quorvan-ctl.exe runs; the user's
# PATH is left alone; the silent uninstall takes everything away again. Then with /PATH=1: the
# folder appended to the user's PATH, quorvan-ctl run by its name, and the uninstall taking
# exactly that entry away.
# Usage: installer_under_wine.sh SETUP_EXE DRIVER_EXE   (exit 77: skipped, no virtual display)
set -euo pipefail
setup=$1
driver=$2
source "$(dirname "$(readlink -f "$0")")/installer_prelude.sh"
needs_display

ctl_version="quorvan-ctl $(basename "$setup" | sed 's/^quorvan-\(.*\)-setup\.exe$/\1/')"
# The user's own PATH entries, one of them the folder's name in other case as a prefix of it.
theirs='C:\mine;C:\Program Files\Quorvan;D:\tools'
saved_path=$(user_path)
trap 'set_user_path "$saved_path"' EXIT
set_user_path "$theirs"

# From no installation: the installer upgrades a registered one in place, wherever it is.
wine reg delete "$key" /f >/dev/null 2>&1 || true
rm -rf "$dir" "$link"

wine "$setup" /S >/dev/null 2>&1 || fail "the silent install ended with $?"
for f in quorvan.exe quorvan-ctl.exe README.txt LICENSE.txt uninstall.exe; do
    [ -f "$dir/$f" ] || fail "not installed: $f"; ok
done
cmp -s "$dir/quorvan.exe" "$(dirname "$setup")/app/quorvan.exe" || fail "another quorvan.exe"; ok
cmp -s "$dir/quorvan-ctl.exe" "$(dirname "$setup")/ctl/quorvan-ctl.exe" ||
    fail "another quorvan-ctl.exe"; ok
version=$(wine "C:\\Program Files\\Quorvan Control Utility\\quorvan-ctl.exe" --version 2>&1 | tr -d '\r')
[ "$version" = "$ctl_version" ] || fail "the installed quorvan-ctl.exe --version: $version"; ok
[ "$(user_path)" = "$theirs" ] || fail "the PATH changed, not asked for: $(user_path)"; ok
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

uninstall
ok
[ ! -e "$link" ] || fail "the Start-menu entry stayed"; ok
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry stayed"; ok
[ "$(user_path)" = "$theirs" ] || fail "the uninstall changed the PATH: $(user_path)"; ok

# /PATH=1: the folder appended; a new command prompt finds quorvan-ctl by its name.
wine "$setup" /S /PATH=1 >/dev/null 2>&1 || fail "the silent install with /PATH=1 ended with $?"
[ "$(user_path)" = "$theirs;C:\Program Files\Quorvan Control Utility" ] ||
    fail "the PATH after /PATH=1: $(user_path)"; ok
version=$(wine cmd /c quorvan-ctl --version 2>&1 | tr -d '\r')
[ "$version" = "$ctl_version" ] || fail "quorvan-ctl --version by its name: $version"; ok
# The user adds an entry after it: the uninstall takes only its own away.
set_user_path "$(user_path);E:\later"
uninstall
[ "$(user_path)" = "$theirs;E:\later" ] || fail "the PATH after the uninstall: $(user_path)"; ok
# With no PATH of the user's, the one the installer made goes again.
set_user_path ""
wine "$setup" /S /PATH=1 >/dev/null 2>&1 || fail "the silent install with /PATH=1 ended with $?"
[ "$(user_path)" = "C:\Program Files\Quorvan Control Utility" ] ||
    fail "a new PATH: $(user_path)"; ok
uninstall
[ -z "$(user_path)" ] || fail "the PATH the installer made stayed: $(user_path)"; ok
echo "$checks checks passed"
