#!/usr/bin/env bash
# Ending by a signal: SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM, each sent to
# the program in a terminal (tmux) while a status read holds the switch's port, leave the port free
# (not exclusive, line settings as they were) and the terminal as it was (no alternate screen, echo
# and canonical mode on), with the exit code 128 + the signal. SIGPIPE is ignored.
# Usage: signals.sh QUORVAN SWITCH_SIM          (exit 77: skipped, no tmux or python3)
set -euo pipefail
quorvan=$1
simulator=$2
source "$(dirname "$(readlink -f "$0")")/harness.sh"
needs tmux python3
failed=0
fail() { echo "FAIL ($sig): $*"; failed=1; }
queries() { grep -c '^rx [0-9.]* FB$' "$work/sim.log" || true; }

# Whether the tty is exclusive, and its speed: what a holder leaves behind.
tty_state() {
    python3 - "$1" <<'EOF'
import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
excl = struct.unpack("i", fcntl.ioctl(fd, 0x80045440, b"\0\0\0\0"))[0]  # TIOCGEXCL
print("exclusive" if excl else "shared", termios.tcgetattr(fd)[5])
os.close(fd)
EOF
}

b9600=$(python3 -c 'import termios; print(termios.B9600)')
for sig in TERM INT HUP QUIT USR1 USR2 ALRM; do
    rm -rf "${work:?}"/*
    start_switch_sim "$simulator" "$work" --port-dir "$work/ports" --com 3 --band 6 --log
    tty=$(sed -n 's/^tty //p' "$work/sim.log")
    stty -F "$tty" 19200  # not the switch's 9600, so that a port left as configured shows
    before=$(tty_state "$tty")
    # The terminal's modes right after the end: what the program left them as.
    tm new-session -d -s "$session" -x 120 -y 40 \
        "sh -c 'echo \$\$ >$work/pid; exec $no_display QUORVAN_UI=terminal QUORVAN_PORT_DIR=$work/ports $quorvan 2>$work/app.log'; echo \$? >$work/exit; stty -a >$work/stty; sleep 30"
    shows "USB Idle" || true
    tm send-keys -t qv Tab Enter
    for _ in $(seq 100); do [ "$(queries)" -ge 2 ] && break; sleep 0.05; done
    echo "silent on" >&3
    n=$(queries)
    for _ in $(seq 100); do [ "$(queries)" -gt "$n" ] && break; sleep 0.01; done
    # Inside the read: the port is open, exclusive and at 9600.
    for _ in $(seq 100); do [ "$(tty_state "$tty")" = "exclusive $b9600" ] && break; sleep 0.01; done
    [ "$(tty_state "$tty")" = "exclusive $b9600" ] || fail "the port was not held at 9600 in the read"
    # A write to a closed pipe (a trace FIFO whose reader died) fails where it is made.
    ignored=$(sed -n 's/^SigIgn:\t//p' "/proc/$(cat "$work/pid")/status")
    (( (0x$ignored >> (13 - 1)) & 1 )) || fail "SIGPIPE is not ignored"
    kill -s "$sig" "$(cat "$work/pid")"
    for _ in $(seq 100); do [ -s "$work/exit" ] && [ -s "$work/stty" ] && break; sleep 0.05; done
    if [ ! -s "$work/exit" ]; then
        fail "the program did not end"
    else
        code=$(cat "$work/exit")
        [ "$code" -eq $((128 + $(kill -l "$sig"))) ] || fail "exit code $code"
        grep -qE '(^| )echo( |$)' "$work/stty" || fail "echo left off"
        grep -qE '(^| )icanon( |$)' "$work/stty" || fail "canonical mode left off"
        [ "$(tm display -p -t qv '#{alternate_on}')" = 0 ] || fail "alternate screen left on"
        after=$(tty_state "$tty")
        [ "$after" = "$before" ] || fail "port left as '$after', was '$before'"
        echo "$sig: exit $code, port $after, terminal restored"
    fi
    tm kill-server 2>/dev/null || true
    stop_switch_sim
    wait 2>/dev/null || true
done
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
