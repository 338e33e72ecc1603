# Sourced by the scripts and tests that run the utility against quorvan-switch-sim.
#
# start_switch_sim SIMULATOR WORKDIR ARGS...: starts the simulator with ARGS, its output in
# WORKDIR/sim.log and its standard input held open on descriptor 3 (it quits at end of input);
# returns once it says "ready", or fails with its output on stderr.
start_switch_sim() {
    local simulator=$1 work=$2
    shift 2
    mkfifo "$work/sim-in"
    "$simulator" "$@" <"$work/sim-in" >"$work/sim.log" 2>&1 &
    exec 3>"$work/sim-in"
    for _ in $(seq 200); do
        grep -q '^ready' "$work/sim.log" && return 0
        sleep 0.05
    done
    echo "the simulated switch did not start:" >&2
    cat "$work/sim.log" >&2
    return 1
}

# Asks the simulator to quit (the caller waits for it).
stop_switch_sim() {
    { echo quit >&3; } 2>/dev/null || true
    { exec 3>&-; } 2>/dev/null || true
}
