#!/usr/bin/env bash
# The installer's pages under Wine, interactive: the licence page shows the licence and must be
# agreed to; the components page leaves the PATH alone unless ticked; the finish page offers to
# start the program (ticked) and a desktop shortcut (not ticked); Finish with both ticked starts
# the installed program and makes the shortcut, which the uninstaller takes away again. Silent, a desktop shortcut only with /DESKTOP. The installed
# LICENSE.txt. With SHOT, the licence page's picture (24-bit BMP) goes there.
# Usage: installer_pages_under_wine.sh SETUP_EXE DRIVER_EXE [SHOT]  (exit 77: skipped, no display)
set -euo pipefail
setup=$1
driver=$2
shot=${3:-}
source "$(dirname "$(readlink -f "$0")")/installer_prelude.sh"
needs_display

licence="$(dirname "$(readlink -f "$0")")/../../LICENSE"
# The Modern UI's controls: the header's title; the licence text; the finish page's boxes.
header=1037 licence_text=1000 run_box=1203 desktop_box=1204
setup_pid=
app=
reset() {
    [ -z "$setup_pid" ] || kill "$setup_pid" 2>/dev/null || true
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    rm -rf "$dir" "$link" "$desktop"
}
trap reset EXIT
reset
drive() { wine "$driver" 2>/dev/null | tr -d '\r'; }

# The components page leaves the PATH box unticked: the user's PATH stays as it is.
path_before=$(user_path)
wine "$setup" >/dev/null 2>&1 &
setup_pid=$!
title="Quorvan Control Utility Setup "  # the Modern UI's pages add a space
steps=("window 30000 $title" "wait-text $header 10000 License Agreement")
[ -z "$shot" ] || steps+=("shot $shot")
answers=$(printf '%s\n' "${steps[@]}" | drive)
[[ "$answers" == ok$'\n'ok* ]] || fail "no licence page: $answers"; ok
# The page shows the licence (as much of it as the driver reads: its first 511 characters).
page=$(printf '%s\n' "window 5000 $title" "text $licence_text" | wine "$driver" 2>/dev/null |
    tr -s '\r\n ' ' ')
page=${page#ok ok }
page=${page% }
whole=$(tr -s '\n ' ' ' <"$licence")
[ ${#page} -gt 400 ] && [ "${whole:0:${#page}}" = "$page" ] || fail "the licence page shows: $page"; ok
[ ! -e "$dir" ] || fail "installed before the licence was agreed to"; ok

answers=$(printf '%s\n' "window 5000 $title" "click 1" \
    "wait-text $header 10000 Choose Components" "click 1" \
    "wait-text $header 10000 Choose Install Location" "click 1" \
    "wait-text $run_box 30000 Start Quorvan Control Utility" "check $run_box" \
    "text $desktop_box" "check $desktop_box" "click $desktop_box" "check $desktop_box" "click 1" \
    "closed 10000" | drive)
[ "$answers" = $'ok\nok\nok\nok\nok\nok\nok\nok 1\nok Create a desktop shortcut\nok 0\nok\nok 1\nok\nok' ] ||
    fail "the components, folder and finish pages: $answers"; ok
wait "$setup_pid" || fail "setup ended with $?"
setup_pid=
ok
# Finish with the box ticked started the installed program.
answers=$(printf 'window 30000 Quorvan Control Utility\nclick 1\nclosed 5000\n' | drive)
[ "$answers" = $'ok\nok\nok' ] || fail "the program Finish started: $answers"; ok
[ -f "$desktop" ] || fail "no desktop shortcut"; ok
[ "$(user_path)" = "$path_before" ] || fail "the PATH changed, not asked for: $(user_path)"; ok
cmp -s <(tr -d '\r' <"$dir/LICENSE.txt") "$licence" || fail "the installed LICENSE.txt"; ok
uninstall
[ ! -e "$desktop" ] || fail "the uninstall left the desktop shortcut"; ok

# Silent: no desktop shortcut unless /DESKTOP asks for one.
wine "$setup" /S >/dev/null 2>&1 || fail "the silent install ended with $?"
[ -f "$dir/quorvan.exe" ] && [ ! -e "$desktop" ] || fail "silent install: a desktop shortcut"; ok
wine "$setup" /S /DESKTOP >/dev/null 2>&1 || fail "the silent install with /DESKTOP ended with $?"
[ -f "$desktop" ] || fail "silent install with /DESKTOP: no desktop shortcut"; ok
uninstall
[ ! -e "$desktop" ] || fail "the uninstall left the desktop shortcut"; ok
echo "$checks checks passed"
