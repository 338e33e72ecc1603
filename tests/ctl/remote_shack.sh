#!/usr/bin/env bash
# A remote shack on loopback: the simulated switch's port served by ser2net on the shack's side,
# socat making a local pty on the operator's side that the port directory links as com3; then
# quorvan-ctl and the real program (in a terminal, tmux) work the switch through it: Auto Port,
# the status poll and a command. Both append to one wire trace.
# Usage: remote_shack.sh QUORVAN QUORVAN_CTL SWITCH_SIM    (exit 77: skipped, no ser2net/socat/tmux)
set -euo pipefail
quorvan=$1
ctl=$2
simulator=$3
PATH=$PATH:/usr/sbin:/sbin
for tool in ser2net socat tmux python3; do
    command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
source "$(dirname "$(readlink -f "$0")")/../../scripts/switch-sim.sh"

work=$(mktemp -d)
socket="quorvan-shack-$$"
tm() { tmux -L "$socket" "$@"; }
pids=()
cleanup() {
    tm kill-server 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    stop_switch_sim
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- screen"; tm capture-pane -p -t qv 2>/dev/null || true
    echo "--- wire"; cat "$work/sim.log"
    echo "--- ser2net"; cat "$work/ser2net.log" 2>/dev/null || true
    echo "--- socat"; cat "$work/socat.log" 2>/dev/null || true
    echo "0 passed, 1 failed"
    exit 1
}
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() {
    python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()' "$1" 2>/dev/null
}

# The shack: the switch on a port with a stable name (as /dev/serial/by-id/... is).
mkdir -m 700 "$work/shack" "$work/ports"
start_switch_sim "$simulator" "$work" --port-dir "$work/shack" --com 1 --band 6 \
    --map 1122334444 --mode 3 --log
device="$work/shack/com1"

# ser2net serves it on a free loopback port (another test may take the port first: try again).
port=
for _ in 1 2 3 4 5; do
    candidate=$(free_port)
    cat >"$work/ser2net.yaml" <<YAML
connection: &switch
    accepter: tcp,127.0.0.1,$candidate
    connector: serialdev,$device,9600n81,local
    options:
      kickolduser: true
      chardelay: false
YAML
    ser2net -n -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
    server=$!
    for _ in $(seq 50); do
        listening "$candidate" && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$server" 2>/dev/null && listening "$candidate"; then
        pids+=("$server")
        port=$candidate
        break
    fi
    kill "$server" 2>/dev/null || true
done
[ -n "$port" ] || fail "ser2net did not start"

# The operator's machine: a local pty for the TCP port, linked as com3.
socat -d pty,link="$work/ports/com3",raw,echo=0 "tcp:127.0.0.1:$port" >"$work/socat.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [ -e "$work/ports/com3" ] && break; sleep 0.05; done
[ -e "$work/ports/com3" ] || fail "socat made no pty"

export QUORVAN_PORT_DIR="$work/ports" QUORVAN_TRACE="$work/trace.log"
unset QUORVAN_PORT
wire_count() { grep -c "^rx [0-9.]* $1\$" "$work/sim.log" || true; }
wait_wire() {  # the n-th request of that kind on the wire
    for _ in $(seq 200); do [ "$(wire_count "$1")" -ge "${2:-1}" ] && return 0; sleep 0.05; done
    fail "never sent: $1"
}
expect() {  # expect WHAT EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

expect "find" "Com3" "$("$ctl" find)"
expect "status" 'switch=On band=20M power=Normal antenna=3 mode="Ant 3" byte=36' \
    "$("$ctl" --port Com3 status)"
"$ctl" --port Com3 select 4 || fail "select 4 exited with $?"
wait_wire "FA 41 04 00 00 00 00 00"
expect "map" "160M 1 80M 1 60M 2 40M 2 30M 3 20M 3 17M 4 15M 4 12M 4 10M 4 mode Ant 4" \
    "$("$ctl" --port Com3 map | tr '\n' ' ' | sed 's/ $//')"

# The program, as on a machine reached over SSH.
tm new-session -d -s qv -x 120 -y 40 \
    "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QUORVAN_UI '$quorvan'; echo \$? >'$work/exit'; sleep 30"
screen() { tm capture-pane -p -t qv; }
wait_for() {
    for _ in $(seq 200); do screen | grep -qF -- "$1" && return 0; sleep 0.05; done
    fail "never saw: $1"
}
wait_for "USB Idle"
tm send-keys -t qv Tab Enter  # Auto Port
wait_for "USB Active"
wait_for "Com3"
wait_wire "FA 62 00 00 00 00 00 00" 2
wait_for "(*) Ant 4"
wait_wire "FB" 4  # its first poll (after the client's status, asked twice, and the status read after its select)
for _ in $(seq 100); do screen | grep -q "20M" && screen | grep -q " On" && break; sleep 0.05; done
screen | grep -q " On" || fail "the poll does not show On"
# A command: the cursor from Auto Port to "Ant 2", Space clicks it.
tm send-keys -t qv Left Left Left Left Left Down Space
wait_wire "FA 41 02 00 00 00 00 00"
wait_for "(*) Ant 2"
expect "status beside the program" 'switch=On band=20M power=Normal antenna=2 mode="Ant 2" byte=26' \
    "$("$ctl" --port Com3 status)"
tm send-keys -t qv Escape
for _ in $(seq 100); do [ -s "$work/exit" ] && break; sleep 0.05; done
expect "the program's exit code" 0 "$(cat "$work/exit" 2>/dev/null)"

# Both programs traced their exchanges to the one file.
grep -q " quorvan Com3 sent FA 78 00 00 00 00 00 00 received FA 78 .* answered " "$work/trace.log" ||
    fail "no probe of the program's in the trace"
grep -q " quorvan Com3 sent FB received 46 answered " "$work/trace.log" ||
    fail "no status poll of the program's in the trace"
grep -q " quorvan-ctl Com3 sent FA 41 04 00 00 00 00 00 received " "$work/trace.log" ||
    fail "no select of the client's in the trace"
echo "requests: $(grep -c '^rx ' "$work/sim.log"), trace lines: $(wc -l <"$work/trace.log")"
echo "1 passed, 0 failed"
