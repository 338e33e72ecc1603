#!/usr/bin/env bash
# quorvan-ctl's bash completion, sourced as bash-completion sources it and called as bash calls
# it (COMP_WORDS split at "=" as bash splits them): what it offers after each command line, its
# band names those that the program prints for the simulated switch's map, and `cmake --install`
# putting it where bash-completion looks.
# Usage: completion.sh COMPLETION BUILD_DIR QUORVAN_CTL SWITCH_SIM      (exit 77: skipped)
set -euo pipefail
completion=$1
build=$2
ctl=$3
simulator=$4
source "$(dirname "$(readlink -f "$0")")/../../scripts/switch-sim.sh"
work=$(mktemp -d)
cleanup() {
    stop_switch_sim
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

unset QUORVAN_PORT_DIR
export XDG_CONFIG_HOME=$work/no-config  # no per-user names but those a case gives
# shellcheck source=/dev/null
source "$completion"
[[ $(complete -p quorvan-ctl) == "complete -F _quorvan_ctl quorvan-ctl" ]] ||
    fail "not registered for quorvan-ctl: $(complete -p quorvan-ctl 2>&1)"

# offered WORDS...: what is offered for the last word, sorted, one line.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _quorvan_ctl quorvan-ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ' -
}

ports=$(printf 'Com%s\n' {1..16} | sort | paste -sd ' ' -)
# The serial devices of this machine, and none of its consoles and terminals.
serial() {
    local entry
    for entry in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*; do
        [[ -e $entry && $entry == "$1"* ]] && echo "$entry"
    done | sort | paste -sd ' ' -
}
bands="10M= 12M= 15M= 160M= 17M= 20M= 30M= 40M= 60M= 80M="
cases=(
    "quorvan-ctl ''|find follow map ports release select serve service status"
    "quorvan-ctl s|select serve service status"
    "quorvan-ctl -|--help --names --port --version -V -h -p"
    "quorvan-ctl -p Com3 ''|find follow map ports release select serve service status"
    "quorvan-ctl -pCom3 st|status"
    "quorvan-ctl status -|--help --json --names --port --version --watch -V -h -j -p -w"
    "quorvan-ctl status --j|--json"
    "quorvan-ctl map -|--help --json --names --port --version -V -h -j -p"
    "quorvan-ctl ports -|--help --json --names --port --version -V -h -j -p"
    "quorvan-ctl p|ports"
    "quorvan-ctl -p /dev/tty|$(serial /dev/tty)"
    "quorvan-ctl --port = /dev/tty|$(serial /dev/tty)"
    "quorvan-ctl -p /dev/|$(serial /dev/)"
    "quorvan-ctl -p/dev/ttyS|$(serial /dev/ttyS | sed 's|/dev|-p/dev|g')"
    "quorvan-ctl release /dev/tty|$(serial /dev/tty)"
    "quorvan-ctl follow --|--antenna --antenna-codes --from --help --listen --n1mm --names --outside --port --radio --require-ptt --rig --version"
    "quorvan-ctl follow --n1mm --antenna ''|logger map"
    "quorvan-ctl follow --n1mm --antenna = l|logger"
    "quorvan-ctl follow --n1mm --antenna-codes ''|"
    "quorvan-ctl follow --n1mm --antenna logger -|$(printf '%s\n' --antenna --antenna-codes --from --help --listen --n1mm --names --outside --port --radio --require-ptt --rig --version -V -h -p | sort | paste -sd ' ' -)"
    "quorvan-ctl -p ''|$ports"
    "quorvan-ctl --port ''|$ports"
    "quorvan-ctl --port =|$ports"
    "quorvan-ctl --port = Com1|Com1 Com10 Com11 Com12 Com13 Com14 Com15 Com16"
    "quorvan-ctl -p co|$(tr C c <<<"$ports")"
    "quorvan-ctl status -jp Com9|Com9"
    "quorvan-ctl -pCom1|-pCom1 -pCom10 -pCom11 -pCom12 -pCom13 -pCom14 -pCom15 -pCom16"
    "quorvan-ctl release ''|$ports"
    "quorvan-ctl release Com3 ''|"
    "quorvan-ctl select ''|1 2 3 4 band none"
    "quorvan-ctl -p Com3 select n|none"
    "quorvan-ctl --port = Com3 select ''|1 2 3 4 band none"
    "quorvan-ctl select 1 ''|"
    "quorvan-ctl map ''|set"
    "quorvan-ctl map set ''|$bands"
    "quorvan-ctl map set 160M = 1 1|10M= 12M= 15M= 17M="
    "quorvan-ctl map set 20m = 3 ''|10M= 12M= 15M= 160M= 17M= 30M= 40M= 60M= 80M="
    "quorvan-ctl map set 20M =|- 1 2 3 4"
    "quorvan-ctl map set 20M = 2|2"
    "quorvan-ctl follow --outside ''|keep none"
    "quorvan-ctl follow --rig ''|localhost:4532"
    "quorvan-ctl follow --rig localhost : 4532 --outside = n|none"
    "quorvan-ctl follow --n1mm ''|12060"
    "quorvan-ctl follow --n1mm --r|--radio --require-ptt --rig"
    "quorvan-ctl follow --n1mm --radio ''|1 2"
    "quorvan-ctl follow --n1mm --radio 2 --o|--outside"
    "quorvan-ctl follow --n1mm --listen ''|0.0.0.0 127.0.0.1"
    "quorvan-ctl serve --|--antenna --antenna-codes --cert --from --ha-discovery --ha-remove --help --key --listen --mqtt --mqtt-credentials --mqtt-id --n1mm --n1mm-listen --names --outside --port --radio --require-ptt --rig --token-file --version"
    "quorvan-ctl serve --n1mm --n1mm-listen ''|0.0.0.0 127.0.0.1"
    "quorvan-ctl serve --listen ''|0.0.0.0:8073 127.0.0.1:8073"
    "quorvan-ctl serve --listen = 0|0.0.0.0:8073"
    "quorvan-ctl serve --listen 0.0.0.0:8073 ''|"
    "quorvan-ctl frobnicate ''|"
)
for c in "${cases[@]}"; do
    line=${c%%|*}
    eval "words=($line)"
    got=$(offered "${words[@]}")
    [ "$got" = "${c#*|}" ] || fail "after '$line': offered '$got', not '${c#*|}'"
done

# Every command of the client's table (its hidden --list-commands: a name, a tab, the options
# only some commands take) is offered, its second word after its first, and after it exactly its own
# options of those that only some commands take.
commands=$("$ctl" --list-commands)
[ -n "$commands" ] || fail "quorvan-ctl --list-commands lists no command"
own=$(cut -s -f2 <<<"$commands" | tr ' ' '\n' | sort -u)
while IFS=$'\t' read -r name takes; do
    read -r -a words <<<"$name"
    got=" $(offered quorvan-ctl "${words[@]:0:${#words[@]}-1}" '') "
    [[ $got == *" ${words[-1]} "* ]] || fail "'${words[-1]}' is not offered:$got"
    offers=$(offered quorvan-ctl "${words[@]}" -- | tr ' ' '\n' |
                 { grep -Fx -f <(printf '%s\n' "$own") || true; } | paste -sd ' ' -)
    wanted=$(tr ' ' '\n' <<<"$takes" | sort | paste -sd ' ' -)
    [ "$offers" = "$wanted" ] || fail "after '$name --': offered '$offers', not '$wanted'"
done <<<"$commands"

# --names takes a file: the files there, and what follows it is no command.
mkdir "$work/names"
touch "$work/names/antennas" "$work/names/other"
got=$(offered quorvan-ctl --names "$work/names/a")
[ "$got" = "$work/names/antennas" ] || fail "after --names: offered '$got', not the file"
got=$(offered quorvan-ctl status --names = "$work/names/o")
[ "$got" = "$work/names/other" ] || fail "after --names=: offered '$got', not the file"
got=$(offered quorvan-ctl --names "$work/names/antennas" s)
[ "$got" = "select serve service status" ] || fail "after --names FILE: offered '$got', not the commands"

# The antenna names, from --names FILE, else the per-user file: after select and after BAND= in
# map set, beside the words, quoted as the word began, else with the blanks escaped.
printf '# the station\r\n1 = 20m Yagi\r\n2=Hexbeam\n\n4 =  It'"'"'s a "loop" \n' >"$work/names/antennas"
mkdir -p "$work/xdg/quorvan" "$work/home/.config/quorvan"
echo "3 = Per User" >"$work/xdg/quorvan/antennas"
echo "2 = At Home" >"$work/home/.config/quorvan/antennas"
f=$work/names/antennas
named=(
    "quorvan-ctl --names $f select ''|1 2 20m\\ Yagi 3 4 Hexbeam It\\'s\\ a\\ \\\"loop\\\" band none"
    "quorvan-ctl select --names = $f h|Hexbeam"
    "quorvan-ctl --names $f select HEX|Hexbeam"
    "quorvan-ctl --names $f select '20m\ '|20m\\ Yagi"
    "quorvan-ctl --names $f select '\"2'|\"20m Yagi\""
    "quorvan-ctl --names $f select \"'i\"|'It'\\''s a \"loop\"'"
    "quorvan-ctl --names $f select \"\\\"it\"|\"It's a \\\"loop\\\"\""
    "quorvan-ctl --names $f select Hexbeam ''|"
    "quorvan-ctl --names $f map set 20M =|- 1 2 20m\\ Yagi 3 4 Hexbeam It\\'s\\ a\\ \\\"loop\\\""
    "quorvan-ctl --names $f map set 160M = 1 20m = h|Hexbeam"
    "quorvan-ctl --names $f map set h|"
    "quorvan-ctl --names $work/names/missing select ''|1 2 3 4 band none"
    "quorvan-ctl --names $work/names select ''|1 2 3 4 band none"
)
for c in "${named[@]}"; do
    line=${c%%|*}
    eval "words=($line)"
    got=$(offered "${words[@]}")
    [ "$got" = "${c#*|}" ] || fail "after '$line': offered '$got', not '${c#*|}'"
done
got=$(XDG_CONFIG_HOME=$work/xdg offered quorvan-ctl select p)
[ "$got" = "Per\ User" ] || fail "with XDG_CONFIG_HOME: offered '$got', not its name"
got=$(XDG_CONFIG_HOME='' HOME=$work/home offered quorvan-ctl map set 40M = '')
[ "$got" = "- 1 2 3 4 At\ Home" ] || fail "with HOME: offered '$got', not its name"
got=$(XDG_CONFIG_HOME=$work/xdg offered quorvan-ctl --names "$f" select p)
[ "$got" = "" ] || fail "--names FILE and the per-user file: offered '$got', not FILE's alone"
# shellcheck disable=SC2088 # the word as bash gives it, the tilde not expanded
got=$(HOME=$work/names offered quorvan-ctl --names '~/antennas' select h)
[ "$got" = "Hexbeam" ] || fail "--names ~/FILE: offered '$got', not its name"
# --names after the word completed counts too.
COMP_WORDS=(quorvan-ctl select h --names "$f") COMP_CWORD=2 COMPREPLY=()
_quorvan_ctl
[ "${COMPREPLY[*]}" = "Hexbeam" ] || fail "--names after the word: offered '${COMPREPLY[*]}'"
mkfifo "$work/names/fifo"
got=$(timeout 10 bash -c "source '$completion'; COMP_WORDS=(quorvan-ctl --names '$work/names/fifo' select '')
    COMP_CWORD=4; _quorvan_ctl; printf '%s\n' \"\${COMPREPLY[@]}\" | sort | paste -sd ' ' -") ||
    fail "a FIFO as the names file holds the completion"
[ "$got" = "1 2 3 4 band none" ] || fail "a FIFO as the names file: offered '$got'"

# With a port directory, its ports and no others.
mkdir -m 700 "$work/ports"
for name in com3 com12 com17 com03 comx; do ln -s /dev/null "$work/ports/$name"; done
ln -s "$work/nothing" "$work/ports/com5"
got=$(QUORVAN_PORT_DIR=$work/ports offered quorvan-ctl -p '')
[ "$got" = "Com12 Com3" ] || fail "with QUORVAN_PORT_DIR: offered '$got', not 'Com12 Com3'"
got=$(offered quorvan-ctl -p "$work/ports/com1")
[ "$got" = "$work/ports/com12 $work/ports/com17" ] || fail "for a path: offered '$got'"

# The band names, as the program prints the switch's map.
start_switch_sim "$simulator" "$work" --port-dir "$work/sim-ports" --com 3 --map 1122334444
printed=$(QUORVAN_PORT_DIR=$work/sim-ports "$ctl" -p Com3 map | awk '$1 != "mode" {print $1 "="}' |
              sort | paste -sd ' ' -)
[ "$printed" = "$(offered quorvan-ctl map set '')" ] ||
    fail "map set offers '$(offered quorvan-ctl map set '')', the program prints '$printed'"
stop_switch_sim

# Where bash-completion loads it from. Staged under DESTDIR: the systemd unit's place is absolute,
# and the machine's own is the package tests' alone.
DESTDIR=$work/root cmake --install "$build" --prefix /usr/local >/dev/null
installed=$work/root/usr/local/share/bash-completion/completions/quorvan-ctl
cmp -s "$completion" "$installed" || fail "cmake --install does not put it at $installed"

if [ $failed -eq 0 ]; then
    echo "1 passed, 0 failed"
else
    echo "0 passed, 1 failed"
    exit 1
fi
