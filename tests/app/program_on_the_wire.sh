#!/usr/bin/env bash
# The real program, started as a user starts it, against the simulated switch on com3: "Auto Port"
# by keyboard in a real X window (Xvfb), then ten seconds of what the switch sees on the wire.
# Usage: program_on_the_wire.sh QUORVAN SWITCH_SIM        (exit 77: skipped, no Xvfb/xdotool)
set -euo pipefail
quorvan=$1
simulator=$2

source "$(dirname "$(readlink -f "$0")")/harness.sh"
in_xvfb "$0" "$@"

start_switch_sim "$simulator" "$work" --port-dir "$work/ports" --com 3 --band 6 --log

unset QT_QPA_PLATFORM WAYLAND_DISPLAY QUORVAN_UI
QUORVAN_PORT_DIR="$work/ports" "$quorvan" >"$work/app.log" 2>&1 &
app=$!
window=$(xdotool search --sync --onlyvisible --name "Quorvan Control Utility" | head -n 1)
xdotool windowfocus --sync "$window"
sleep 0.5
# Focus starts on Exit; Tab moves to "Auto Port", Enter clicks it.
xdotool key Tab
sleep 0.2
xdotool key Return
sleep 10
xdotool key Escape
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
    echo "FAIL: the utility did not end on Esc"
    exit 1
fi
wait "$app" && status=0 || status=$?
app=
[ "$status" -eq 0 ] || { echo "FAIL: the utility exited with $status"; cat "$work/app.log"; exit 1; }

# rx <ms> <bytes>: the probe, the band map read, then a status query about every 500 ms.
awk '
    $1 != "rx" { next }
    { frame = ""; for (i = 3; i <= NF; i++) frame = frame (i > 3 ? " " : "") $i; n++ }
    n == 1 { if (frame != "FA 78 00 00 00 00 00 00") bad = bad "first request is not the probe: " frame "\n"; next }
    n == 2 { if (frame != "FA 62 00 00 00 00 00 00") bad = bad "second request is not the band map read: " frame "\n"; read_at = $2; next }
    frame == "FB" {
        polls++
        if (polls == 1) first = $2; else { gap = $2 - last; if (gap < 400 || gap > 700) bad = bad "poll gap " gap " ms\n" }
        last = $2; next
    }
    { bad = bad "unexpected request: " frame "\n" }
    END {
        printf "requests: %d, status queries: %d, first %.0f ms after the map read\n", n, polls, first - read_at
        if (polls < 17 || polls > 21) bad = bad "expected about 20 status queries in 10 s, saw " polls "\n"
        if (first - read_at < 450 || first - read_at > 700) bad = bad "first poll not 500 ms after the map read\n"
        if (bad != "") { printf "FAIL:\n%s", bad; exit 1 }
        print "1 passed, 0 failed"
    }
' "$work/sim.log"
