#!/bin/sh
# Runs a Windows test program under Wine, on the Wine fixture's virtual display when it has one
# (windows that the program makes need it).
if [ -s "$WINEPREFIX/display" ]; then
    DISPLAY=$(cat "$WINEPREFIX/display")
    export DISPLAY
fi
exec wine "$@"
