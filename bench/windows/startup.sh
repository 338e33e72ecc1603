#!/usr/bin/env bash
# Start-up to the first painted dialog of quorvan.exe against a bare Win32 dialog of the same
# template, under Wine in the test prefix of the windows build (made by its tests), on a virtual
# display; and the executable's size. Builds nothing.
#
#   bench/windows/startup.sh [BUILD_DIR] [RUNS]      defaults: build/windows 20
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(readlink -f "${1:-$top/build/windows}")
runs=${2:-20}
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prefix=$top/tests/windows/wine_prefix.sh
trap '"$prefix" stop' EXIT
"$prefix" start >/dev/null
DISPLAY=$(cat "$WINEPREFIX/display")
export DISPLAY
wine "$build/bench/windows/bench_startup_timer.exe" "$runs" "$build/app/quorvan.exe" \
    "$build/bench/windows/bench_bare_dialog.exe" | tr -d '\r'
