#!/usr/bin/env bash
# A key that arrives while a status read blocks is handled before the next read begins: linked on
# com3 in a real X window (Xvfb), the switch falls silent, Esc is pressed during a read, and the
# program must end without the switch seeing another status query.
# The same in a terminal (tmux) with "terminal" as the fourth argument.
# Usage: input_before_tick.sh QUORVAN SWITCH_SIM [RUNS [window|terminal]]
#        (exit 77: skipped, no Xvfb/xdotool or no tmux)
# With RUNS it prints each run's key-to-exit time (the benchmark uses that).
set -euo pipefail
quorvan=$1
simulator=$2
runs=${3:-1}
ui=${4:-window}

source "$(dirname "$(readlink -f "$0")")/harness.sh"
if [ "$ui" = terminal ]; then
    needs tmux
else
    in_xvfb "$0" "$@"
fi

queries() { grep -c '^rx [0-9.]* FB$' "$work/sim.log" || true; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

start_app() {
    if [ "$ui" = terminal ]; then
        tm new-session -d -s qv -x 120 -y 40 \
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QUORVAN_UI=terminal QUORVAN_PORT_DIR='$work/ports' '$quorvan' 2>'$work/app.log'; echo \$? >'$work/exit'; sleep 30"
        for _ in $(seq 200); do tm capture-pane -p -t qv | grep -qF "USB Idle" && break; sleep 0.05; done
    else
        QUORVAN_PORT_DIR="$work/ports" "$quorvan" >"$work/app.log" 2>&1 &
        app=$!
        window=$(xdotool search --sync --onlyvisible --name "Quorvan Control Utility" | head -n 1)
        xdotool windowfocus --sync "$window"
        sleep 0.3
    fi
}
press() {  # keys, in xdotool's names
    if [ "$ui" = terminal ]; then
        local k
        for k in "$@"; do
            [ "$k" = Return ] && k=Enter  # tmux spells it so
            tm send-keys -t qv "$k"
        done
    else
        xdotool key "$@"
    fi
}
running() {
    if [ "$ui" = terminal ]; then [ ! -s "$work/exit" ]; else kill -0 "$app" 2>/dev/null; fi
}
exit_status() {
    if [ "$ui" = terminal ]; then
        cat "$work/exit"
        tm kill-server 2>/dev/null || true
    else
        local status=0
        wait "$app" || status=$?
        app=
        echo "$status"
    fi
}

unset QT_QPA_PLATFORM WAYLAND_DISPLAY QUORVAN_UI
failed=0
for run in $(seq "$runs"); do
    rm -rf "$work"/*
    start_switch_sim "$simulator" "$work" --port-dir "$work/ports" --com 3 --band 6 --log
    start_app
    press Tab Return  # "Auto Port"
    for _ in $(seq 100); do [ "$(queries)" -ge 2 ] && break; sleep 0.05; done

    echo "silent on" >&3
    # Wait for a query that the switch leaves unanswered, then press Esc inside its read.
    before=$(queries)
    for _ in $(seq 100); do [ "$(queries)" -gt "$before" ] && break; sleep 0.01; done
    sleep "0.$((RANDOM % 5 + 2))"
    at_key=$(queries)
    pressed=$(now_ms)
    press Escape
    for _ in $(seq 300); do running || break; sleep 0.01; done
    ended=$(now_ms)
    if running; then
        echo "FAIL: the utility did not end on Esc"
        exit 1
    fi
    status=$(exit_status)
    stop_switch_sim
    wait 2>/dev/null || true
    after=$(queries)
    echo "run $run: Esc to exit $((ended - pressed)) ms, status queries after Esc: $((after - at_key))"
    if [ "$after" -ne "$at_key" ]; then
        echo "FAIL: a status read began after Esc had arrived"
        failed=1
    fi
    [ "$status" -eq 0 ] || { echo "FAIL: the utility exited with $status"; cat "$work/app.log"; failed=1; }
done
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
