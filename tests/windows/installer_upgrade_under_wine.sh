#!/usr/bin/env bash
# The installer and uninstaller over an installation, under Wine: while the installed program
# runs, both fail and change nothing (silent) or ask to close it (interactive); /D= with another
# folder fails and makes nothing there (silent) or asks to upgrade in place instead; a file that
# cannot be written fails; an upgrade in place replaces the program; the uninstaller of an older
# copy elsewhere leaves the registered installation's entries alone. The PATH entry through
# upgrades: kept, taken away with /PATH=0, never twice.
# Usage: installer_upgrade_under_wine.sh SETUP_EXE DRIVER_EXE   (exit 77: skipped, no display)
set -euo pipefail
setup=$1
driver=$2
source "$(dirname "$(readlink -f "$0")")/installer_prelude.sh"
needs_display

elsewhere="$WINEPREFIX/drive_c/Quorvan Elsewhere"
new_exe="$(dirname "$setup")/app/quorvan.exe"
new_ctl="$(dirname "$setup")/ctl/quorvan-ctl.exe"
old_exe=$(mktemp)
app=
started=

# A clean prefix before and after: no installation, no program left running.
reset() {
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
    [ -z "$started" ] || kill "$started" 2>/dev/null || true
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    rm -rf "$dir" "$elsewhere" "$WINEPREFIX/drive_c/QuorvanElsewhere" "$link" "$WINEPREFIX"/drive_c/quorvan-test*.bat
}
# The user's PATH is put back as it was at the end.
saved_path=$(user_path)
trap 'reset; rm -f "$old_exe"; set_user_path "$saved_path"' EXIT
reset

# start LINE: starts a Windows command line as written (NSIS wants /D= and _?= last and
# unquoted, which wine's own quoting of an argument with spaces would break); finish waits for
# it and sets rc to its exit code (a subshell could not wait for it); run LINE does both.
start() {
    printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$1" >"$WINEPREFIX/drive_c/quorvan-test$2.bat"
    wine cmd /c "C:\\quorvan-test$2.bat" >/dev/null 2>&1 &
    started=$!
}
finish() {
    rc=0
    wait "$started" || rc=$?
    started=
}
run() { start "$1" ""; finish; }
setup_exe="\"Z:${setup//\//\\}\""
# The uninstaller's own exit code: started plainly it hands over to a copy of itself and ends at
# once with 0; with _?= it runs in place.
uninstall_here() { echo "\"$win_dir\\uninstall.exe\" $* _?=$win_dir"; }
location() { wine reg query "$key" /v InstallLocation 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'; }
start_app() {
    wine "$win_dir\\quorvan.exe" >/dev/null 2>&1 &
    app=$!
    [ "$(echo 'window 30000 Quorvan Control Utility' | wine "$driver" 2>/dev/null | tr -d '\r')" = ok ] ||
        fail "the installed program did not show its window"
}
end_app() {
    answers=$(printf 'window 5000 Quorvan Control Utility\nclick 1\nclosed 5000\n' |
        wine "$driver" 2>/dev/null | tr -d '\r')
    [ "$answers" = $'ok\nok\nok' ] || fail "the program did not end: $answers"
    wait "$app" || fail "the program ended with $?"
    app=
}

run "$setup_exe /S"
[ "$rc" = 0 ] || fail "the first install ended with $rc"
# An older program: the same one with bytes after its image, so that a copy over it shows.
cat "$new_exe" - <<<"older" >"$old_exe"
cp "$old_exe" "$dir/quorvan.exe"

start_app
run "$setup_exe /S"
[ "$rc" = 3 ] || fail "install over the running program ended with $rc"; ok
cmp -s "$dir/quorvan.exe" "$old_exe" || fail "install over the running program changed it"; ok
run "$(uninstall_here /S)"
[ "$rc" = 3 ] || fail "uninstall while the program runs ended with $rc"; ok
for f in quorvan.exe README.txt uninstall.exe; do
    [ -f "$dir/$f" ] || fail "uninstall while the program runs removed $f"; ok
done
[ -f "$link" ] || fail "uninstall while the program runs removed the Start-menu entry"; ok
[ "$(location)" = "$win_dir" ] || fail "uninstall while the program runs: entry '$(location)'"; ok

# Interactive, they ask in a message box: Cancel changes nothing, Retry after the program has
# ended upgrades (the setup pages then run to "Completed", the folder page showing where).
# box CAPTION TEXT ANSWER_ID: the box's text must contain TEXT; it is answered with that button.
box() {
    answers=$(printf 'window 30000 %s\ntext 65535\nclick %s\nclosed 5000\n' "$1" "$3" |
        wine "$driver" 2>/dev/null | tr -d '\r')
    [[ "$answers" == ok$'\n'ok*"$2"*$'\n'ok$'\n'ok ]] || fail "the box \"$1\": $answers"
}
# The pages' window (the Modern UI adds a space to its title) and its header's title.
pages='Quorvan Control Utility Setup '
header=1037
# The licence agreed to, the folder page of an upgrade: the registered folder, which cannot be
# changed; then Install.
upgrade_page() {
    answers=$(printf '%s\n' "window 30000 $pages" "wait-text $header 10000 License Agreement" "click 1" \
        "wait-text $header 10000 Choose Components" "click 1" \
        "wait-text $header 10000 Choose Install Location" "text 1019" "style 1019" "click 1" |
        wine "$driver" 2>/dev/null | tr -d '\r')
    # WS_DISABLED: 0x08000000.
    [[ "$answers" == ok$'\n'ok$'\n'ok$'\n'ok$'\n'ok$'\n'ok$'\n'"ok $win_dir"$'\n'"ok "?[89A-F]*$'\n'ok ]] ||
        fail "the folder page: $answers"
}
# The finish page: Finish, its box to start the program unticked.
completed() {
    answers=$(printf '%s\n' "window 30000 $pages" "wait-text 1203 30000 Start Quorvan Control Utility" \
        "click 1203" "check 1203" "click 1" "closed 5000" | wine "$driver" 2>/dev/null | tr -d '\r')
    [ "$answers" = $'ok\nok\nok\nok 0\nok\nok' ] || fail "setup did not complete: $answers"
}
start "$setup_exe" -bg
box "Quorvan Control Utility Setup" "Quorvan Control Utility is running." 2
finish
[ "$rc" = 3 ] || fail "Cancel while the program runs: setup ended with $rc"; ok
cmp -s "$dir/quorvan.exe" "$old_exe" || fail "Cancel while the program runs changed it"; ok
start "$(uninstall_here)" -bg
box "Quorvan Control Utility Uninstall" "Quorvan Control Utility is running." 2
finish
[ "$rc" = 3 ] || fail "Cancel in the uninstaller: it ended with $rc"; ok
[ -f "$dir/quorvan.exe" ] || fail "Cancel in the uninstaller removed the program"; ok
[ "$(location)" = "$win_dir" ] || fail "Cancel in the uninstaller: entry '$(location)'"; ok
start "$setup_exe" -bg
# The box is up before the program ends.
[ "$(echo 'window 30000 Quorvan Control Utility Setup' | wine "$driver" 2>/dev/null | tr -d '\r')" = ok ] ||
    fail "no box while the program runs"
end_app
box "Quorvan Control Utility Setup" "Close it, then choose Retry." 4
upgrade_page
completed
finish
[ "$rc" = 0 ] || fail "Retry after the program ended: setup ended with $rc"; ok
cmp -s "$dir/quorvan.exe" "$new_exe" || fail "Retry after the program ended left the older program"; ok

# Another folder while one is registered: refused, nothing made there (silent, or No); Yes
# upgrades in place. The registered folder itself, spelt otherwise, is an upgrade.
cp "$old_exe" "$dir/quorvan.exe"
run "$setup_exe /S /D=C:\Quorvan Elsewhere"
[ "$rc" = 4 ] || fail "install with /D= elsewhere ended with $rc"; ok
[ "$(location)" = "$win_dir" ] || fail "install with /D= elsewhere: entry '$(location)'"; ok
cmp -s "$dir/quorvan.exe" "$old_exe" || fail "install with /D= elsewhere changed the program"; ok
start "$setup_exe /D=C:\Quorvan Elsewhere" -bg
box "Quorvan Control Utility Setup" "is installed in $win_dir. Setup upgrades it there" 7
finish
[ "$rc" = 4 ] || fail "No to another folder: setup ended with $rc"; ok
cmp -s "$dir/quorvan.exe" "$old_exe" || fail "No to another folder changed the program"; ok
start "$setup_exe /D=C:\Quorvan Elsewhere" -bg
box "Quorvan Control Utility Setup" "Upgrade it in $win_dir?" 6
upgrade_page
completed
finish
[ "$rc" = 0 ] || fail "Yes to the upgrade in place: setup ended with $rc"; ok
cmp -s "$dir/quorvan.exe" "$new_exe" || fail "Yes to the upgrade in place left the older program"; ok
[ ! -e "$elsewhere" ] || fail "an install with /D= elsewhere made $elsewhere"; ok
cp "$old_exe" "$dir/quorvan.exe"
cp "$old_exe" "$dir/quorvan-ctl.exe"
run "$setup_exe /S /D=c:\program files\quorvan control utility"
[ "$rc" = 0 ] || fail "the upgrade in place ended with $rc"; ok
cmp -s "$dir/quorvan.exe" "$new_exe" || fail "the upgrade in place left the older program"; ok
cmp -s "$dir/quorvan-ctl.exe" "$new_ctl" || fail "the upgrade in place left the older quorvan-ctl"; ok

# The PATH entry: an upgrade keeps it unless /PATH=0; asked for again, it is not added twice.
set_user_path 'C:\mine'
for step in "/PATH=1 C:\mine;$win_dir" "- C:\mine;$win_dir" "/PATH=1 C:\mine;$win_dir" \
    "/PATH=0 C:\mine" "- C:\mine" "/PATH=1 C:\mine;$win_dir"; do
    option=${step%% *}
    [ "$option" != - ] || option=
    run "$setup_exe /S $option"
    [ "$rc" = 0 ] || fail "the upgrade with '$option' ended with $rc"
    [ "$(user_path)" = "${step#* }" ] || fail "the PATH after an upgrade with '$option': $(user_path)"
    ok
done
[ "$(location)" = "$win_dir" ] || fail "the upgrade in place: entry '$(location)'"; ok

# A file that cannot be written (a folder in its place) fails the install.
rm "$dir/README.txt"
mkdir "$dir/README.txt"
run "$setup_exe /S"
[ "$rc" = 2 ] || fail "install with a file that cannot be written ended with $rc"; ok
rmdir "$dir/README.txt"

# The uninstaller, started plainly, takes everything away.
wine "$win_dir\\uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstall ended with $?"
for _ in $(seq 200); do [ -e "$dir" ] || break; sleep 0.05; done
[ ! -e "$dir" ] || fail "the uninstall left the program folder"; ok
[ -z "$(location)" ] || fail "the uninstall left the uninstall entry"; ok
[ ! -e "$link" ] || fail "the uninstall left the Start-menu entry"; ok
[ "$(user_path)" = 'C:\mine' ] || fail "the PATH after the uninstall: $(user_path)"; ok

# The uninstaller of a copy that is not the registered installation (as an older installer
# left them) removes its files but not the registered one's entries.
run "$setup_exe /S"
[ "$rc" = 0 ] || fail "the install after the uninstall ended with $rc"
wine reg add "$key" /v InstallLocation /d 'C:\Quorvan Elsewhere' /f >/dev/null 2>&1
run "$(uninstall_here /S)"
[ "$rc" = 0 ] || fail "uninstall of an unregistered copy ended with $rc"; ok
[ ! -e "$dir/quorvan.exe" ] || fail "uninstall of an unregistered copy left quorvan.exe"; ok
[ "$(location)" = 'C:\Quorvan Elsewhere' ] || fail "uninstall of an unregistered copy took the entry"; ok
[ -f "$link" ] || fail "uninstall of an unregistered copy took the Start-menu entry"; ok
echo "$checks checks passed"
