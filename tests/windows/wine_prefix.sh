#!/usr/bin/env bash
# The Wine prefix of the Windows tests ($WINEPREFIX, in the build folder).
#   wine_prefix.sh start: makes it when it is missing, then starts its wineserver and a virtual
#                         X display (its name in $WINEPREFIX/display) for the tests that show
#                         windows.
#   wine_prefix.sh stop:  stops both.
# The prefix: no window manager (Managed=N; else every window's close waits about 2 s), Wine's
# own fonts in C:\windows\Fonts (so that MS Sans Serif is itself, not DejaVu Sans), and COM1 to
# COM16 and COM20 mapped to $WINEPREFIX/ports/comN, where a test links a pseudo-terminal. A
# prefix made by an older version of this script is made again.
set -euo pipefail
: "${WINEPREFIX:?}"
action=${1:-start}

stop() {
    wineserver -k 2>/dev/null || true
    if [ -f "$WINEPREFIX/xvfb.pid" ]; then
        kill "$(cat "$WINEPREFIX/xvfb.pid")" 2>/dev/null || true
        rm -f "$WINEPREFIX/xvfb.pid" "$WINEPREFIX/display"
    fi
}

if [ "$action" = stop ]; then
    stop
    exit 0
fi

stop
version=2  # COM20
if [ "$(cat "$WINEPREFIX/.quorvan-prefix" 2>/dev/null)" != "$version" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX/ports"
    env -u DISPLAY wineboot -i >/dev/null 2>&1
    reg=$WINEPREFIX/quorvan.reg
    {
        printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n\n'
        printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
        for n in $(seq 16) 20; do printf '"COM%d"="%s/ports/com%d"\n' "$n" "$WINEPREFIX" "$n"; done
    } >"$reg"
    env -u DISPLAY wine regedit /S "$reg" >/dev/null 2>&1
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    wineserver -w
    echo "$version" >"$WINEPREFIX/.quorvan-prefix"
fi
if command -v Xvfb >/dev/null; then
    rm -f "$WINEPREFIX/display.tmp"
    # Detached: it outlives this script, until the stop.
    setsid Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp \
        4>"$WINEPREFIX/display.tmp" </dev/null >/dev/null 2>&1 &
    echo $! >"$WINEPREFIX/xvfb.pid"
    for _ in $(seq 100); do
        [ -s "$WINEPREFIX/display.tmp" ] && break
        sleep 0.05
    done
    echo ":$(tr -d '\n' <"$WINEPREFIX/display.tmp")" >"$WINEPREFIX/display"
    rm -f "$WINEPREFIX/display.tmp"
    DISPLAY=$(cat "$WINEPREFIX/display")
    export DISPLAY
else
    unset DISPLAY
fi
rm -f "$WINEPREFIX"/ports/*
# Started apart, so that its debug dump cannot end up in a test's output; and Wine's services
# with it, which otherwise inherit the output of the first test that needs them and hold it
# open until the end of the run.
wineserver -p >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1

echo "Wine prefix ready: $WINEPREFIX"
