# Sourced by the tests that run the real program: a work folder, a private tmux server, the
# simulated switch (scripts/switch-sim.sh), and one cleanup of all of them at exit.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/switch-sim.sh"

# needs TOOL...: exit 77 (skipped) unless every tool is on PATH.
needs() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "skipped: needs $*"; exit 77; }
    done
}

# in_xvfb SCRIPT ARGS...: runs the calling script again inside a fresh Xvfb, once.
in_xvfb() {
    [ -n "${QUORVAN_INSIDE_XVFB:-}" ] && return 0
    needs xvfb-run xdotool
    trap - EXIT
    rm -rf "$work"
    QUORVAN_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        bash "$(readlink -f "$1")" "${@:2}"
}

work=$(mktemp -d)
socket="quorvan-$(basename "$0" .sh)-$$"
app=  # the program's pid when the test started it in the background
tm() { tmux -L "$socket" "$@"; }
harness_cleanup() {
    [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
    tm kill-server 2>/dev/null || true
    stop_switch_sim
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap harness_cleanup EXIT

# ---- The program in a terminal: a tmux session, its screen, the wire, the end ----------------

session=qv
# How a user starts it there: no display to be found.
no_display="env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"

# in_terminal COLS ROWS COMMAND: COMMAND (a shell line) in a new session "$session" of that size;
# its exit status goes to $work/exit, and the pane stays a while for a look at it.
in_terminal() {
    rm -f "$work/exit"
    tm new-session -d -s "$session" -x "$1" -y "$2" "$3; echo \$? >'$work/exit'; sleep 30"
}
# The screen as it is now; with screen_joined=1 a wrapped line is one.
screen() { tm capture-pane -p ${screen_joined:+-J} -t "$session"; }
# shows [-E] TEXT: the screen shows TEXT (with -E: a pattern) within 10 s.
shows() {
    local how=-F
    [ "$1" = -E ] && { how=-E; shift; }
    for _ in $(seq 200); do screen | grep -q "$how" -- "$1" && return 0; sleep 0.05; done
    return 1
}
# heard HEX: the simulated switch received that request (a pattern of its log) within 10 s.
heard() {
    for _ in $(seq 200); do grep -qE "^rx [0-9.]* $1\$" "$work/sim.log" && return 0; sleep 0.05; done
    return 1
}
# ended: the program in the session exited within 5 s; exit_code says how.
ended() {
    for _ in $(seq 100); do [ -s "$work/exit" ] && return 0; sleep 0.05; done
    return 1
}
exit_code() { cat "$work/exit" 2>/dev/null; }
# After a failure: the screen, and the wire when the simulator ran.
show_screen_and_wire() {
    echo "--- screen"
    screen 2>/dev/null || true
    if [ -f "$work/sim.log" ]; then
        echo "--- wire"
        cat "$work/sim.log"
    fi
}
