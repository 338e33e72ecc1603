# Sourced by the installer tests under Wine: the fixture's virtual display, where the installer
# puts the program and its entries, the count of checks and the way a test fails, and the
# prefix's helpers (a path gone, the user's PATH).
: "${WINEPREFIX:?}"

# needs_display: exit 77 (skipped) unless the Wine fixture has a virtual display; DISPLAY is it.
needs_display() {
    [ -s "$WINEPREFIX/display" ] || { echo "skipped: the Wine fixture has no virtual display"; exit 77; }
    DISPLAY=$(cat "$WINEPREFIX/display")
    export DISPLAY
}

win_dir='C:\Program Files\Quorvan Control Utility'
dir="$WINEPREFIX/drive_c/Program Files/Quorvan Control Utility"
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvan Control Utility.lnk"
desktop="$WINEPREFIX/drive_c/users/Public/Desktop/Quorvan Control Utility.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvanControlUtility'

fail() { echo "FAIL: $*"; exit 1; }
checks=0
ok() { checks=$((checks + 1)); }

# gone PATH: waits up to 10 s for PATH to disappear (the uninstaller runs from a copy of itself).
gone() {
    for _ in $(seq 200); do [ -e "$1" ] || return 0; sleep 0.05; done
    return 1
}

# uninstall: the installed uninstaller, silent, and the program folder gone after it.
uninstall() {
    wine "$win_dir\\uninstall.exe" /S >/dev/null 2>&1 || fail "the silent uninstall ended with $?"
    gone "$dir" || { ls -la "$dir"; fail "the uninstall left the program folder"; }
}

# user_path: the user's PATH (HKCU\Environment), empty when there is none; set_user_path puts one
# (empty: none).
user_path() {
    { wine reg query 'HKCU\Environment' /v Path 2>/dev/null || true; } | tr -d '\r' |
        sed -n 's/^ *Path *REG_[A-Z_]*SZ *//p'
}
set_user_path() {
    if [ -n "$1" ]; then
        wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$1" /f >/dev/null 2>&1
    else
        wine reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1 || true
    fi
}
