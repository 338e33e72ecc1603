#!/usr/bin/env bash
# Start-up to the first complete frame, and peak memory, of the utility against a bare Qt dialog of
# the same pixel size (empty; with 76 plain Qt controls at the utility's places; and the same with
# stock QGroupBoxes for its four group boxes), on Qt's offscreen platform and, when xvfb-run is
# there, on an X server. Builds nothing.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]      defaults: build/default 20
#
# Runs are interleaved program by program, so that load from others on a shared machine falls on
# all alike, after one warm-up run of each that is not counted. Times count from the exec of
# the program (bench_exec notes CLOCK_MONOTONIC in QUORVAN_BENCH_EXEC_NS).
set -euo pipefail

build=${1:-build/default}
runs=${2:-20}
bin=$build/bench

if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [BUILD_DIR] [RUNS]" >&2
    exit 2
fi
for program in bench_exec startup_quorvan startup_bare_qt; do
    if [[ ! -x $bin/$program ]]; then
        echo "$0: $bin/$program is missing; build the bench targets first" >&2
        exit 2
    fi
done

names=("quorvan" "bare Qt dialog" "bare Qt + 76 controls" "same, stock group boxes")
commands=("$bin/startup_quorvan" "$bin/startup_bare_qt" "$bin/startup_bare_qt --controls"
    "$bin/startup_bare_qt --group-boxes")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Qt wants one and warns on every start without it.
export XDG_RUNTIME_DIR=$work
# The window would not come up as it does for a user.
unset QUORVAN_UI

median() {
    sort -n | awk '{ v[NR] = $1 }
        END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
range() {
    sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'
}
field() {
    sed -n "s/.*$1=\\([0-9.]*\\).*/\\1/p" "$2"
}

run() {
    local out=$1
    shift
    local line
    # Word splitting of the command is wanted: "startup_bare_qt --controls".
    # shellcheck disable=SC2086
    if ! line=$("$bin/bench_exec" $1 2>>"$work/stderr"); then
        echo "$0: $1 failed:" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    if [[ $line != first_paint_ms=* ]]; then
        echo "$0: $1 printed \"$line\"" >&2
        exit 1
    fi
    [[ -z $out ]] || echo "$line" >>"$out"
}

measure() {
    local platform=$1
    local i v
    echo "== $platform: $runs runs each, median (min-max)"
    for v in "${!commands[@]}"; do
        : >"$work/stderr"
        run "" "${commands[v]}"
        sed 's/^/   /' "$work/stderr"
        : >"$work/result.$v"
    done
    : >"$work/stderr"
    for ((i = 0; i < runs; i++)); do
        for v in "${!commands[@]}"; do
            run "$work/result.$v" "${commands[v]}"
        done
    done
    local -a ms kb
    for v in "${!commands[@]}"; do
        field first_paint_ms "$work/result.$v" >"$work/ms.$v"
        field max_rss_kb "$work/result.$v" >"$work/kb.$v"
        ms[v]=$(median <"$work/ms.$v")
        kb[v]=$(median <"$work/kb.$v")
        printf '   %-23s first paint %7.1f ms (%s)   peak RSS %7.0f kB (%s)\n' "${names[v]}" \
            "${ms[v]}" "$(range <"$work/ms.$v")" "${kb[v]}" "$(range <"$work/kb.$v")"
    done
    for v in 1 2; do
        awk -v name="${names[v]}" -v a="${ms[0]}" -v b="${ms[v]}" -v c="${kb[0]}" -v d="${kb[v]}" \
            'BEGIN { printf "   quorvan / %-23s time %.2f   memory %.2f   (aim: 1.2 or less)\n",
                     name ":", a / b, c / d }'
    done
}

if [[ ${QUORVAN_BENCH_PLATFORM:-} == xcb ]]; then
    # Our second self, inside xvfb-run.
    measure "xcb on Xvfb"
    exit 0
fi

echo "nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=offscreen measure offscreen
if command -v xvfb-run >/dev/null; then
    QT_QPA_PLATFORM=xcb QUORVAN_BENCH_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$runs"
else
    echo "== xvfb-run not found: no X server run"
fi
