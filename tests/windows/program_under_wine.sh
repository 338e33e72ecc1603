#!/usr/bin/env bash
# The real quorvan.exe under Wine on the prefix's virtual display, against the simulated switch
# on COM3 (its pseudo-terminal linked where the prefix maps COM3), driven by a second Windows
# program (driver.exe) through Win32 calls, as a user's tools would: find the window, read the
# controls, click them. What the switch receives is read from the simulator's wire log.
# Usage: program_under_wine.sh QUORVAN_EXE DRIVER_EXE SWITCH_SIM [SHOT.bmp]
#        (exit 77: skipped, no virtual display)
set -euo pipefail
quorvan=$1
driver=$2
simulator=$3
shot=${4:-}
: "${WINEPREFIX:?}"
[ -s "$WINEPREFIX/display" ] || { echo "skipped: the Wine fixture has no virtual display"; exit 77; }
DISPLAY=$(cat "$WINEPREFIX/display")
export DISPLAY

source "$(dirname "$(readlink -f "$0")")/../../scripts/switch-sim.sh"
work=$(mktemp -d)
cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
    [ -n "${DRIVER_PID:-}" ] && kill "$DRIVER_PID" 2>/dev/null || true
    stop_switch_sim
    wait 2>/dev/null || true
    rm -f "$WINEPREFIX/ports/com3"
    rm -rf "$work"
}
trap cleanup EXIT

checks=0
# ask COMMAND: the driver's answer in $reply.
ask() {
    echo "$1" >&"${DRIVER[1]}"
    IFS= read -r -t 30 reply <&"${DRIVER[0]}" || reply="fail: no answer from the driver"
    reply=${reply%$'\r'}
}
# expect COMMAND ANSWER
expect() {
    ask "$1"
    if [ "$reply" != "$2" ]; then
        echo "FAIL: \"$1\" answered \"$reply\", expected \"$2\""
        echo "--- simulator:"; cat "$work/sim.log" 2>/dev/null || true
        exit 1
    fi
    checks=$((checks + 1))
}
# on_the_wire FRAME: the switch has received FRAME (within 3 s).
on_the_wire() {
    for _ in $(seq 60); do
        grep -q "^rx [0-9.]* $1\$" "$work/sim.log" && { checks=$((checks + 1)); return 0; }
        sleep 0.05
    done
    echo "FAIL: the switch never received $1"; cat "$work/sim.log"; exit 1
}

coproc DRIVER { exec wine "$driver" 2>"$work/driver.err"; }
wine "$quorvan" >"$work/app.log" 2>&1 &
app=$!

expect "window 30000 Quorvan Control Utility" "ok"
expect "count" "ok 76"
# First state; the controls are the template's, as the dialog manager made them (which gives a
# checked radio WS_TABSTOP of its own: the dialog's Tab is the framework's, over its tab stops).
expect "class 1010" "ok Button"
expect "style 1011" "ok 50000009"
expect "style 1016" "ok 50020009"
expect "style 1" "ok 50010001"
expect "text 1007" "ok USB Idle"
expect "text 1002" "ok --------"
expect "checks 1010 6" "ok 100000"
expect "checks 1016 40" "ok 0000000000000000000000000000000000000000"
expect "checks 1058 4" "ok 0000"
expect "text 1062" "ok "
expect "focus" "ok 1"
# Tab goes over the three tab stops only; F1 opens the help beside the dialog.
expect "key 09" "ok"
expect "wait-focus 1000 3000" "ok"
expect "key 09" "ok"
expect "wait-focus 1057 3000" "ok"
expect "key 09" "ok"
expect "wait-focus 1 3000" "ok"
expect "key 70" "ok"
expect "top 5000 quorvan help" "ok"
expect "close-top quorvan help" "ok"

# No switch yet: every port is tried and none answers.
expect "click 1000" "ok"
expect "box 20000" "ok quorvan | Com port not found"
expect "box-ok" "ok"
expect "text 1002" "ok --------"

start_switch_sim "$simulator" "$work" --port-dir "$WINEPREFIX/ports" --com 3 --band 6 \
    --map 1122334444 --mode 1 --log
expect "click 1000" "ok"
expect "wait-text 1002 10000 Com3" "ok"
expect "text 1007" "ok USB Active"
expect "wait-text 1064 3000 On" "ok"
expect "text 1062" "ok 20M"
expect "text 1063" "ok Normal"
expect "checks 1016 40" "ok 1000100001000100001000100001000100010001"
on_the_wire "FA 78 00 00 00 00 00 00"
on_the_wire "FA 62 00 00 00 00 00 00"
on_the_wire "FB"

# A mode radio sends its frame.
expect "click 1011" "ok"
on_the_wire "FA 41 02 00 00 00 00 00"
expect "checks 1010 6" "ok 010000"

# A band row, then Save: the store frame with the rows and the mode.
expect "click 1018" "ok"
expect "checks 1016 8" "ok 00101000"
expect "click 1057" "ok"
on_the_wire "FA 42 31 22 33 44 44 02"

[ -n "$shot" ] && expect "shot $shot" "ok"

# A short answer to Save is reported and leaves the rows as they were.
echo "answer 1" >&3
expect "click 1057" "ok"
expect "box 5000" "ok quorvan | Read length failed: RC=1 Bytes read=1, Error=0 "
expect "box-ok" "ok"
expect "checks 1016 8" "ok 00101000"
echo "answer all" >&3

# A switch that answers the poll but not the command: the failed read, in the same words.
echo "frames-silent on" >&3
expect "click 1012" "ok"
expect "box 5000" "ok quorvan | Read length failed: RC=1 Bytes read=0, Error=0 "
expect "box-ok" "ok"
echo "frames-silent off" >&3

# The switch falls silent: the next poll shows "Off", and a command is refused.
echo "silent on" >&3
expect "wait-text 1064 4000 Off" "ok"
expect "click 1012" "ok"
expect "box 5000" "ok quorvan | No USB communication"
# The poll goes on while the box is up (Windows hands out WM_TIMER inside its loop).
polls=$(grep -c '^rx [0-9.]* FB$' "$work/sim.log")
sleep 2.5
[ "$(grep -c '^rx [0-9.]* FB$' "$work/sim.log")" -gt "$polls" ] || {
    echo "FAIL: no status query while the message box was open"; exit 1; }
checks=$((checks + 1))
expect "box-ok" "ok"

expect "click 1" "ok"
expect "closed 5000" "ok"
wait "$app" && status=0 || status=$?
app=
[ "$status" -eq 0 ] || { echo "FAIL: quorvan.exe exited with $status"; cat "$work/app.log"; exit 1; }
echo "$checks checks passed"
