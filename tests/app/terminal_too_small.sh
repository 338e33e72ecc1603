#!/usr/bin/env bash
# The program in a terminal (tmux) too small for its dialog: one line says so and how to end it;
# Esc or q ends it with 0, Ctrl+C with 130, and enlarging the terminal brings the dialog.
# Usage: terminal_too_small.sh QUORVAN          (exit 77: skipped, no tmux)
set -euo pipefail
quorvan=$1
source "$(dirname "$(readlink -f "$0")")/harness.sh"
needs tmux
failed=0
fail() { echo "FAIL ($label): $*"; echo "--- screen"; tm capture-pane -p -t "$session" 2>/dev/null || true; failed=1; }
mkdir -m 700 "$work/ports"  # no ports: the dialog alone

screen() { tm capture-pane -p -t "$session"; }
wait_for() {  # text on the screen
    for _ in $(seq 200); do screen | grep -qF -- "$1" && return 0; sleep 0.05; done
    return 1
}

# label, what is done on the small screen (tmux keys, or "enlarge"), the exit code
cases=(
    "Esc|Escape|0"
    "q|q|0"
    "Ctrl+C|C-c|130"
    "enlarged, then Esc|enlarge|0"
)
n=0
for c in "${cases[@]}"; do
    IFS='|' read -r label keys expected <<<"$c"
    session=qv$((n += 1))  # a session each: the server stays up between them
    rm -f "$work/exit"
    tm new-session -d -s "$session" -x 79 -y 23 \
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QUORVAN_UI=terminal QUORVAN_PORT_DIR='$work/ports' '$quorvan'; echo \$? >'$work/exit'; sleep 30"
    wait_for "Terminal too small: 80 x 24 needed, 79 x 23 here. Enlarge it; Esc or q ends." ||
        fail "never saw the line"
    if [ "$keys" = enlarge ]; then
        tm resize-window -t "$session" -x 80 -y 24
        wait_for "Quorvan Control Utility" || fail "no dialog after enlarging"
        wait_for "USB Idle" || fail "no dialog after enlarging"
        keys=Escape
    fi
    tm send-keys -t "$session" "$keys"
    for _ in $(seq 100); do [ -s "$work/exit" ] && break; sleep 0.05; done
    if [ ! -s "$work/exit" ]; then
        fail "the program did not end"
    else
        [ "$(cat "$work/exit")" = "$expected" ] || fail "exit $(cat "$work/exit"), not $expected"
        echo "$label: exit $(cat "$work/exit")"
    fi
done
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failed"
