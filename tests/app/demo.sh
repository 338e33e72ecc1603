#!/usr/bin/env bash
# scripts/demo in a terminal (tmux), with no display, as a newcomer runs it: the quorvan-ctl lines
# it prints work as printed while the dialog runs, the keys its hint names click "Auto Port",
# Esc ends the dialog, the lines work again until Enter, and the simulated switch stops then.
# Usage: demo.sh SOURCE_DIR BUILD_DIR          (exit 77: skipped, no tmux)
set -euo pipefail
top=$1
build=$2
source "$(dirname "$(readlink -f "$0")")/harness.sh"
needs tmux flock
fail() { echo "FAIL: $*"; echo "--- screen"; screen 2>/dev/null || true; echo "0 passed, 1 failed"; exit 1; }

# The demo's port folder under a runtime folder of the test's own.
mkdir -m 0700 "$work/run"
tm new-session -d -s demo -x 220 -y 40 -c "$top" \
    "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QUORVAN_UI -u QUORVAN_PORT_DIR -u QUORVAN_PORT XDG_RUNTIME_DIR='$work/run' QUORVAN_BUILD_DIR='$build' scripts/demo --no-build; echo \$? >'$work/exit'; sleep 30"

screen() { tm capture-pane -p -J -t demo; }
wait_for() {  # text on the screen
    for _ in $(seq 300); do screen | grep -qF -- "$1" && return 0; sleep 0.05; done
    fail "never saw: $1"
}
# Runs each line the demo printed under "$1", as printed, from the folder the demo started in;
# each must end with 0 and say what it did.
try_printed() {
    local lines line out
    lines=$(screen | sed -n "/$1/,\$p" | grep '^  QUORVAN_PORT_DIR=' | head -3)
    [ "$(wc -l <<<"$lines")" = 3 ] || fail "not three lines to try after: $1"
    grep -qF "QUORVAN_PORT_DIR=$work/run/quorvan-demo " <<<"$lines" ||
        fail "the lines do not name the demo's port folder: $lines"
    while read -r line; do
        out=$(cd "$top" && env -u QUORVAN_PORT bash -c "$line" 2>&1) || fail "$line: $out"
        case "$line" in
            *" status") grep -q '^switch=On band=20M ' <<<"$out" || fail "$line: $out" ;;
            *" map") grep -q '^160M 1$' <<<"$out" || fail "$line: $out" ;;
        esac
    done <<<"$lines"
}

wait_for "Tab to \"Auto Port\", then Space or Enter"
wait_for "Try quorvan-ctl on the same switch"
try_printed "Try quorvan-ctl on the same switch"
[ "$(stat -c %a "$work/run/quorvan-demo")" = 700 ] || fail "the port folder is not 0700"

wait_for "Quorvan Control Utility"
wait_for "USB Idle"
# The hint's keys: Tab to "Auto Port", Space.
tm send-keys -t demo Tab Space
wait_for "USB Active"
wait_for "Com3"
tm send-keys -t demo Escape
wait_for "Press Enter to stop the simulated switch."
try_printed "The dialog has ended"
tm send-keys -t demo Enter
for _ in $(seq 200); do [ -s "$work/exit" ] && break; sleep 0.05; done
[ "$(cat "$work/exit" 2>/dev/null)" = 0 ] || fail "the demo did not end with 0"
# The simulated switch is gone with it.
code=0
QUORVAN_PORT_DIR="$work/run/quorvan-demo" "$build/ctl/quorvan-ctl" status >/dev/null 2>&1 || code=$?
[ "$code" = 3 ] || fail "after the demo quorvan-ctl status ended with $code, not 3 (no switch)"
echo "1 passed, 0 failed"
