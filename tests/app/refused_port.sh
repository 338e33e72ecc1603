#!/usr/bin/env bash
# The program in a terminal (tmux), run as a user outside the dialout group (nobody), against the
# simulated switch on a tty of root and dialout (0660): "Auto Port" shows "Com port not found",
# the serial layer's line with the dialout hint does not land on the curses screen, and it is on
# the terminal once the program has ended, by Esc (exit 0) or by SIGTERM (exit 143).
# Usage: refused_port.sh QUORVAN SWITCH_SIM       (exit 77: skipped, not root or no tmux/setpriv)
set -euo pipefail
quorvan=$1
simulator=$2
source "$(dirname "$(readlink -f "$0")")/harness.sh"
needs tmux setpriv
[ "$(id -u)" = 0 ] || { echo "skipped: giving the tty to the dialout group and running as nobody need root"; exit 77; }
getent group dialout >/dev/null || { echo "skipped: this system has no dialout group"; exit 77; }
failed=0
screen_joined=1  # the refusal's line is longer than the terminal is wide
fail() { echo "FAIL ($how): $*"; echo "--- screen"; screen 2>/dev/null || true; failed=1; }

start_switch_sim "$simulator" "$work" --port-dir "$work/ports" --com 3 --log
tty=$(sed -n 's/^tty //p' "$work/sim.log")
chown root:dialout "$tty"
chmod 0660 "$tty"
chmod 0755 "$work" "$work/ports"  # root's, and nobody may search them
# nobody runs a copy: the build folder may lie in a home that only its owner may enter. The
# sanitizers' suppressions go along.
mkdir -m 0755 "$work/bin"
cp "$quorvan" "$work/bin/quorvan"
chmod 0755 "$work/bin/quorvan"
quorvan=$work/bin/quorvan
if [[ ${LSAN_OPTIONS:-} =~ suppressions=([^:]*) ]]; then
    cp "${BASH_REMATCH[1]}" "$work/bin/lsan.supp"
    chmod 0644 "$work/bin/lsan.supp"
    export LSAN_OPTIONS=${LSAN_OPTIONS/"${BASH_REMATCH[1]}"/$work/bin/lsan.supp}
fi
setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$quorvan" ||
    { echo "skipped: nobody cannot reach $work/bin (the temporary folder is out of its reach)"; exit 77; }
line="quorvan: Com3 cannot be opened: $work/ports/com3: permission denied; the port is for the group dialout: sudo adduser \$USER dialout, then log in again"


for how in Esc SIGTERM; do
    session=qv-$how  # a session each: the server stays up between them
    rm -f "$work/pid"
    in_terminal 120 40 "sh -c 'echo \$\$ >$work/pid; exec setpriv --reuid=65534 --regid=65534 --clear-groups $no_display QUORVAN_UI=terminal QUORVAN_PORT_DIR=$work/ports $quorvan'"
    shows "USB Idle" || fail "never saw: USB Idle"
    tm send-keys -t "$session" Tab Enter
    shows "Com port not found" || fail "never saw: Com port not found"
    screen | grep -qF "permission denied" && fail "the refusal landed on the dialog's screen"
    if [ "$how" = Esc ]; then
        tm send-keys -t "$session" Enter
        for _ in $(seq 100); do screen | grep -qF "Com port not found" || break; sleep 0.05; done
        tm send-keys -t "$session" Escape
        expected=0
    else
        kill -TERM "$(cat "$work/pid")"
        expected=143
    fi
    if ! ended; then
        fail "the program did not end"
    else
        [ "$(cat "$work/exit")" = "$expected" ] || fail "exit $(cat "$work/exit"), not $expected"
        [ "$(screen | grep -cxF -- "$line")" = 1 ] || fail "the refusal is not on the terminal once, after the end"
        echo "$how: exit $(cat "$work/exit"), the line on the terminal after the end"
    fi
done
grep -q '^rx ' "$work/sim.log" && { how=wire; session=; fail "the switch heard a request"; }
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failed"
