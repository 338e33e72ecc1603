#!/usr/bin/env bash
# The terminal program's start-up to its first full paint, and its peak memory, against the
# floor: a plain ncurses program with the dialog's 76 labels (startup_ncurses), both on a
# pseudo-terminal of 120 x 40 with no display (startup_tty). Builds nothing.
#
#   bench/startup_terminal.sh [BUILD_DIR] [RUNS] [QUORVAN]   defaults: build/default 40 BUILD_DIR/app/quorvan
#
# Runs are interleaved, after one warm-up run of each that is not counted.
set -euo pipefail

build=${1:-build/default}
runs=${2:-40}
quorvan=${3:-$build/app/quorvan}
bin=$build/bench
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [BUILD_DIR] [RUNS] [QUORVAN]" >&2
    exit 2
fi
for program in "$bin/startup_tty" "$bin/startup_ncurses" "$quorvan"; do
    [[ -x $program ]] || { echo "$0: $program is missing; build the bench targets first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/ports"
# As over SSH: a terminal and no display; no port in the port folder.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QUORVAN_UI
export TERM=xterm-256color QUORVAN_PORT_DIR=$work/ports

names=("quorvan" "ncurses, 76 labels")
commands=("$quorvan" "$bin/startup_ncurses")

median() {
    sort -n | awk '{ v[NR] = $1 }
        END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
range() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
field() { sed -n "s/.*$1=\\([0-9.]*\\).*/\\1/p" "$2"; }
run() {
    "$bin/startup_tty" --expect Exit "$2" >>"$1" || { echo "$0: $2 failed" >&2; exit 1; }
}

echo "nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
for v in "${!commands[@]}"; do
    run /dev/null "${commands[v]}"
    : >"$work/result.$v"
done
for ((i = 0; i < runs; i++)); do
    for v in "${!commands[@]}"; do
        run "$work/result.$v" "${commands[v]}"
    done
done
declare -a ms kb
for v in "${!commands[@]}"; do
    field first_paint_ms "$work/result.$v" >"$work/ms.$v"
    field max_rss_kb "$work/result.$v" >"$work/kb.$v"
    ms[v]=$(median <"$work/ms.$v")
    kb[v]=$(median <"$work/kb.$v")
    printf '   %-19s first paint %7.2f ms (%s)   peak RSS %6.0f kB (%s)\n' "${names[v]}" \
        "${ms[v]}" "$(range <"$work/ms.$v")" "${kb[v]}" "$(range <"$work/kb.$v")"
done
awk -v a="${ms[0]}" -v b="${ms[1]}" -v c="${kb[0]}" -v d="${kb[1]}" \
    'BEGIN { printf "   quorvan / ncurses floor: time %.2f   memory %.2f   (aim: 1.5 or less)\n", a / b, c / d }'
