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
