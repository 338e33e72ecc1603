#!/usr/bin/env bash
# The program in a terminal (tmux) too small for its dialog: one line says so and how to end it;
# Esc or q ends it with 0, Ctrl+C with 130, and enlarging the terminal brings the dialog.
# Usage: terminal_too_small.sh QUORVAN          (exit 77: skipped, no tmux)
set -euo pipefail
quorvan=$1
source "$(dirname "$(readlink -f "$0")")/harness.sh"
needs tmux
failed=0
fail() { echo "FAIL ($label): $*"; echo "--- screen"; screen 2>/dev/null || true; failed=1; }
mkdir -m 700 "$work/ports"  # no ports: the dialog alone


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
    in_terminal 79 23 "$no_display QUORVAN_UI=terminal QUORVAN_PORT_DIR='$work/ports' '$quorvan'"
    shows "Terminal too small: 80 x 24 needed, 79 x 23 here. Enlarge it; Esc or q ends." ||
        fail "never saw the line"
    if [ "$keys" = enlarge ]; then
        tm resize-window -t "$session" -x 80 -y 24
        shows "Quorvan Control Utility" || fail "no dialog after enlarging"
        shows "USB Idle" || fail "no dialog after enlarging"
        keys=Escape
    fi
    tm send-keys -t "$session" "$keys"
    if ! ended; then
        fail "the program did not end"
    else
        [ "$(exit_code)" = "$expected" ] || fail "exit $(exit_code), not $expected"
        echo "$label: exit $(exit_code)"
    fi
done
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$failed"
