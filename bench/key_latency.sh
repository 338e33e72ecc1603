#!/usr/bin/env bash
# Key-to-effect latency with a silent switch: Esc pressed at a random moment of a status read, in
# the real window (Xvfb) and in the terminal (tmux), until the program has ended. The aim: at most
# the rest of one read (960 ms) plus a frame.
# Usage: bench/key_latency.sh [BUILD_DIR] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/default}
runs=${2:-10}
for ui in window terminal; do
    "$top/tests/app/input_before_tick.sh" "$build/app/quorvan" "$build/sim/quorvan-switch-sim" \
        "$runs" "$ui" | awk '/^run / { print $6 }' | sort -n | awk -v ui="$ui" '
        { v[++n] = $1 }
        END { printf "%-8s Esc to exit over %d runs: median %d ms, worst %d ms\n", ui, n, v[int((n + 1) / 2)], v[n] }'
done
