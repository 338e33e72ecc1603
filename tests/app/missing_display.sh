#!/usr/bin/env bash
# A display that cannot be reached (DISPLAY=:77): without a terminal the program says so in one
# line and exits 1; in a terminal (tmux) it runs there instead. Never an abort.
# Usage: missing_display.sh QUORVAN          (exit 77: skipped, no tmux)
set -euo pipefail
quorvan=$1
source "$(dirname "$(readlink -f "$0")")/harness.sh"
needs tmux
failed=0
fail() { echo "FAIL: $*"; failed=1; }

code=0
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QUORVAN_UI DISPLAY=:77 QUORVAN_PORT_DIR="$work" \
    "$quorvan" </dev/null >"$work/out" 2>"$work/err" || code=$?
[ "$code" -eq 1 ] || fail "exit code $code without a terminal, not 1"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "not one line on stderr: $(cat "$work/err")"
grep -q ":77" "$work/err" || fail "the line does not name the display: $(cat "$work/err")"
echo "without a terminal: exit $code, $(cat "$work/err")"

tm new-session -d -s qv -x 120 -y 40 \
    "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QUORVAN_UI DISPLAY=:77 QUORVAN_PORT_DIR=$work $quorvan 2>$work/err2; echo \$? >$work/exit; sleep 30"
seen=0
for _ in $(seq 200); do
    tm capture-pane -p -t qv | grep -qF "USB Idle" && { seen=1; break; }
    sleep 0.05
done
[ "$seen" -eq 1 ] || fail "the dialog did not come up in the terminal"
tm send-keys -t qv Escape
for _ in $(seq 100); do [ -s "$work/exit" ] && break; sleep 0.05; done
[ "$(cat "$work/exit" 2>/dev/null)" = 0 ] || fail "in the terminal: exit $(cat "$work/exit" 2>/dev/null)"
echo "in a terminal: the dialog ran there, exit $(cat "$work/exit" 2>/dev/null)"
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
