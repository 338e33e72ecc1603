#!/usr/bin/env bash
# The real program in small terminals (tmux) against the simulated switch: at 80 x 24, 100 x 30
# and 101 x 31 every control of the dialog on the screen; at 80 x 24 "Auto Port" and a band row
# by keys, on the wire, and a click; resizing between the layouts keeps the cursor and the focus.
# Usage: compact_terminal.sh QUORVAN SWITCH_SIM          (exit 77: skipped, no tmux)
set -euo pipefail
quorvan=$1
simulator=$2
source "$(dirname "$(readlink -f "$0")")/harness.sh"
needs tmux python3
fail() { echo "FAIL: $*"; show_screen_and_wire; echo "0 passed, 1 failed"; exit 1; }

start_switch_sim "$simulator" "$work" --port-dir "$work/ports" --com 3 --band 6 \
    --map 1122334444 --mode 6 --log

in_terminal 80 24 "$no_display QUORVAN_UI=terminal QUORVAN_PORT_DIR='$work/ports' '$quorvan'"

wait_for() { shows -E "$1" || fail "never saw: $1"; }
wait_wire() { heard "$1" || fail "never sent: $1"; }
resize() {  # to COLS ROWS, and the layout of that size drawn
    tm resize-window -t qv -x "$1" -y "$2"
    local framed=no
    [ "$1" -ge 101 ] && [ "$2" -ge 31 ] && framed=yes
    for _ in $(seq 200); do
        [ "$(screen | head -1 | grep -c '┌ Quorvan')" = "$([ $framed = yes ] && echo 1 || echo 0)" ] &&
            screen | grep -qF "Quorvan Control Utility" && return 0
        sleep 0.05
    done
    fail "no layout for $1 x $2"
}

# Every one of the 76 controls: the boxes' captions, the buttons, the labels, the radios with
# their numbers (six modes, four in each band's row, the four of the indicator), the displays.
every_control() {
    screen | python3 -c '
import re, sys
lines = sys.stdin.read().split("\n")
text = "\n".join(lines)
missing = []
for caption in ["Antenna Control", "Band Control", "Data Control", "Data ", "[<   Exit   >]",
                "[ Auto Port  ]", "[   Save    ]", "USB Active", "Com3"]:
    if caption not in text:
        missing.append(caption)
for mode in ["Ant 1", "Ant 2", "Ant 3", "Ant 4", "Disconnect All", "Band Control"]:
    if not re.search(r"\([ *]\) " + mode, text):
        missing.append("radio " + mode)
for band in ["160M", "80M", "60M", "40M", "30M", "20M", "17M", "15M", "12M", "10M"]:
    if not re.search(" " + band + r" +\([ *]\) 1 \([ *]\) 2 \([ *]\) 3 +\([ *]\) 4 ", text):
        missing.append("band row " + band)
if not re.search(r" Ant \([ *]\)\([ *]\)\([ *]\)\([ *]\) ", text):
    missing.append("the active antenna")
for label in ["Band", "Power", "On/Off"]:  # each with its display on its right
    if not re.search(r"│ " + label + r" +[^ │]+ *│", text):
        missing.append("display " + label)
radios = len(re.findall(r"\([ *]\)", text))
if radios != 50:
    missing.append("%d radios, not 50" % radios)
if missing:
    print(", ".join(missing))
    sys.exit(1)'
}

wait_for "Quorvan Control Utility"
wait_for "USB Idle"
screen | head -1 | grep -q "┌" && fail "the frame at 80 x 24"

# Focus starts on Exit: Tab to "Auto Port", Enter clicks it.
tm send-keys -t qv Tab Enter
wait_for "USB Active"
wait_for "Com3"
wait_wire "FA 78 00 00 00 00 00 00"
wait_wire "FA 62 00 00 00 00 00 00"
wait_for "\(\*\) Band Control"
wait_for "│ On/Off +[^ │]"

for size in "80 24" "100 30" "101 31" "80 24"; do
    resize $size
    out=$(every_control) || fail "at ${size/ / x }: $out"
    echo "${size/ / x }: every control on the screen"
done

# From "Auto Port" left onto the 160M row's antenna 4; Space selects it.
tm send-keys -t qv Left Space
wait_for " 160M .*\(\*\) 4 "
# One more left (antenna 3), then the full layout: the cursor is still there.
tm send-keys -t qv Left
resize 101 31
tm send-keys -t qv Space
wait_for " 160M .*\(\*\) 3 "
# Tab to "Save"; through both layouts the focus stays on it, and Enter stores the map.
resize 80 24
tm send-keys -t qv Tab
resize 100 30
resize 80 24
tm send-keys -t qv Enter
wait_wire "FA 42 31 22 33 44 44 [0-9A-F]{2}"

# A mouse click (the terminal's own report) on antenna 4 of the 30M row, in the compact layout.
read -r row col < <(screen | python3 -c '
import sys
for r, line in enumerate(sys.stdin.read().split("\n")):
    if " 30M " in line:
        print(r, line.index("( ) 4") + 1)
        break')
click=$(python3 -c "import sys; r, c = int(sys.argv[1]), int(sys.argv[2]); print(chr(27) + '[M' + chr(32) + chr(33 + c) + chr(33 + r) + chr(27) + '[M' + chr(35) + chr(33 + c) + chr(33 + r), end='')" "$row" "$col")
tm send-keys -t qv -l "$click"
wait_for " 30M .*\(\*\) 4 "

tm send-keys -t qv Escape
for _ in $(seq 100); do [ -s "$work/exit" ] && break; sleep 0.05; done
[ "$(cat "$work/exit" 2>/dev/null)" = "0" ] || fail "the utility did not end with 0 on Esc"
echo "1 passed, 0 failed"
