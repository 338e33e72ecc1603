#!/usr/bin/env bash
# The real program in a real terminal (tmux), with no display, against the simulated switch:
# start, "Auto Port" by keyboard, a mode radio by keyboard, a band row by mouse, "Save", F1's
# help (the terminal's keys, the version once), Esc.
# Usage: program_in_terminal.sh QUORVAN SWITCH_SIM          (exit 77: skipped, no tmux)
set -euo pipefail
quorvan=$1
simulator=$2
source "$(dirname "$(readlink -f "$0")")/harness.sh"
needs tmux
fail() { echo "FAIL: $*"; show_screen_and_wire; echo "0 passed, 1 failed"; exit 1; }

start_switch_sim "$simulator" "$work" --port-dir "$work/ports" --com 3 --band 6 \
    --map 1122334444 --mode 6 --log

# As on a machine reached over SSH: a terminal and no display.
in_terminal 120 40 "$no_display -u QUORVAN_UI QUORVAN_PORT_DIR='$work/ports' '$quorvan'"

wait_for() { shows "$1" || fail "never saw: $1"; }
wait_wire() { heard "$1" || fail "never sent: $1"; }

wait_for "Quorvan Control Utility"
wait_for "USB Idle"
screen | grep -qF "(*) Ant 1" || fail "first state: Ant 1 not selected"

# Focus starts on Exit: Tab to "Auto Port", Enter clicks it.
tm send-keys -t qv Tab Enter
wait_for "USB Active"
wait_for "Com3"
wait_wire "FA 78 00 00 00 00 00 00"
wait_wire "FA 62 00 00 00 00 00 00"
wait_for "(*) Band Control"

# The arrow keys move the cursor: from "Auto Port" left along the 160M row to "Ant 1", down to
# "Ant 2"; Space clicks it.
tm send-keys -t qv Left Left Left Left Left Down Space
wait_wire "FA 41 02 00 00 00 00 00"
wait_for "(*) Ant 2"

# A mouse click (the terminal's own report) on antenna 4 of the 30M row.
read -r row col < <(screen | python3 -c '
import sys
for r, line in enumerate(sys.stdin.read().split("\n")):
    if " 30M " in line:
        print(r, line.index("( ) 4") + 1)
        break')
click=$(python3 -c "import sys; r, c = int(sys.argv[1]), int(sys.argv[2]); print(chr(27) + '[M' + chr(32) + chr(33 + c) + chr(33 + r) + chr(27) + '[M' + chr(35) + chr(33 + c) + chr(33 + r), end='')" "$row" "$col")
tm send-keys -t qv -l "$click"
for _ in $(seq 100); do screen | grep -q " 30M .*(\*) 4" && break; sleep 0.05; done
screen | grep -q " 30M .*(\*) 4" || fail "the mouse click did not select 30M antenna 4"

# Tab to "Save", Enter: the map with 30M on antenna 4, and mode "Ant 2".
tm send-keys -t qv Tab Enter
wait_wire "FA 42 11 22 43 44 44 02"

wait_wire "FB"  # the poll, restarted after the store

# F1: the help, page by page (its corner says which lines show), put together.
tm send-keys -t qv F1
wait_for "Esc: close"
: >"$work/help"
while :; do
    screen >"$work/page"
    shown=$(python3 - "$work/page" "$work/help" <<'PY'
import re, sys
rows = open(sys.argv[1], encoding="utf-8").read().split("\n")
top = next(r for r, line in enumerate(rows) if " help ─" in line and "┌" in line)
left, right = rows[top].index("┌"), rows[top].index("┐")
bottom = next(r for r in range(top + 1, len(rows)) if rows[r][left:left + 1] == "└")
first, last, total = map(int, re.search(r"(\d+)-(\d+)/(\d+)", rows[bottom]).groups())
with open(sys.argv[2], "a", encoding="utf-8") as out:
    for k, r in enumerate(range(top + 1, top + 1 + last - first + 1)):
        out.write("%d\t%s\n" % (first + k, rows[r][left + 2:right - 1].rstrip()))
print(last, total)
PY
) || fail "no help window with its line count"
    read -r last total <<<"$shown"
    [ "$last" -lt "$total" ] || break
    tm send-keys -t qv PgDn
    for _ in $(seq 100); do screen | grep -qF -- "-$((last + 1 > total ? total : last + 1))" && break; sleep 0.05; done
done
help=$(sort -n -u -k1,1 "$work/help" | cut -f2-)
for key in "Tab, Shift+Tab  move the focus" "arrow keys      move the cursor" "Space           clicks" \
    "Enter           clicks the focused button" "Esc             ends the program" \
    "F1              help" "mouse           clicks"; do
    grep -qF -- "$key" <<<"$help" || fail "the help does not list: $key"
done
[ "$(grep -o "1\.0\.0\.1" <<<"$help" | wc -l)" = 1 ] || fail "the version not once in the help: $help"
tm send-keys -t qv Escape
for _ in $(seq 200); do screen | grep -qF "Esc: close" || break; sleep 0.05; done
screen | grep -qF "Esc: close" && fail "Esc did not close the help"

tm send-keys -t qv Escape
for _ in $(seq 100); do [ -s "$work/exit" ] && break; sleep 0.05; done
[ "$(cat "$work/exit" 2>/dev/null)" = "0" ] || fail "the utility did not end with 0 on Esc"
polls=$(grep -c '^rx [0-9.]* FB$' "$work/sim.log" || true)
echo "requests: $(grep -c '^rx ' "$work/sim.log"), status queries: $polls"
echo "1 passed, 0 failed"
