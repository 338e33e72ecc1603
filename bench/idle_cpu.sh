#!/usr/bin/env bash
# The utility's CPU time while it polls an answering switch: the simulated switch on com3 of a
# private port folder, idle_quorvan clicking "Auto Port" and then only polling, on Qt's offscreen
# platform and, when xvfb-run is there, on an X server. Builds nothing.
#
#   bench/idle_cpu.sh [BUILD_DIR] [SECONDS]      defaults: build/default 20
#
# idle_cpu_percent is of one core; status_queries counts the switch's log lines `rx <ms> FB` from
# the band map read that ends the discovery until the end of the measured stretch.
set -euo pipefail

build=${1:-build/default}
seconds=${2:-20}
sim=$build/sim/quorvan-switch-sim
idle=$build/bench/idle_quorvan

if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [BUILD_DIR] [SECONDS]" >&2
    exit 2
fi
for program in "$sim" "$idle"; do
    if [[ ! -x $program ]]; then
        echo "$0: $program is missing; build it first" >&2
        exit 2
    fi
done

work=$(mktemp -d)
sim_pid=
cleanup() {
    if [[ -n $sim_pid ]]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work
unset QUORVAN_UI

start_switch() {
    rm -rf "$work/ports" "$work/in"
    mkdir -m 700 "$work/ports"
    mkfifo "$work/in"
    "$sim" --port-dir "$work/ports" --com 3 --log <"$work/in" >"$work/switch.log" 2>&1 &
    sim_pid=$!
    # Held open: the switch ends at the end of its input.
    exec 3>"$work/in"
    local i
    for ((i = 0; i < 100; i++)); do
        if grep -qx ready "$work/switch.log"; then
            return 0
        fi
        sleep 0.05
    done
    echo "$0: the simulated switch did not start:" >&2
    cat "$work/switch.log" >&2
    exit 1
}

stop_switch() {
    echo quit >&3
    exec 3>&-
    wait "$sim_pid" || true
    sim_pid=
}

# measure LABEL COMMAND-PREFIX...
measure() {
    local label=$1
    shift
    start_switch
    local line
    if ! line=$(QUORVAN_PORT_DIR=$work/ports "$@" "$idle" --seconds "$seconds" 2>"$work/stderr"); then
        echo "$0: idle_quorvan failed on $label:" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    stop_switch
    local window_ms
    window_ms=$(sed -n 's/.*window_ms=\([0-9.]*\).*/\1/p' <<<"$line")
    local queries
    queries=$(awk -v w="$window_ms" '
        $1 == "rx" && $3 == "FA" { start = $2 }
        $1 == "rx" && $3 == "FB" && NF == 3 { t[++n] = $2 }
        END { c = 0; for (i = 1; i <= n; i++) if (t[i] >= start && t[i] <= start + w) c++; print c }
    ' "$work/switch.log")
    printf '%-12s %s status_queries=%s (about %d at one each 500 ms)\n' "$label:" "$line" "$queries" \
        "$(awk -v w="$window_ms" 'BEGIN { print int(w / 500) }')"
}

echo "nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), $seconds s of polling (aim: below 1 %)"
measure offscreen env QT_QPA_PLATFORM=offscreen
if command -v xvfb-run >/dev/null; then
    measure "xcb on Xvfb" xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb
else
    echo "xvfb-run not found: no X server run"
fi
