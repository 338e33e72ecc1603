#!/bin/sh
# Runs a Windows test program under Wine, on the Wine fixture's virtual display when it has one
# (windows that the program makes need it). Never outside the fixture: that would make a prefix
# in $HOME, at the same time as other tests.
: "${WINEPREFIX:?not in the Wine fixture}"
if [ -s "$WINEPREFIX/display" ]; then
    DISPLAY=$(cat "$WINEPREFIX/display")
    export DISPLAY
fi
exec wine "$@"
