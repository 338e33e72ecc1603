#!/usr/bin/env bash
# follow --n1mm as quorvan-ctl.exe under Wine, against the simulated switch on COM3: RadioInfo
# packets sent from this side to the Windows program's UDP socket on loopback. A band change gives
# one select frame, a transmitting radio holds it, a packet that is not XML is ignored.
# Usage: follow_n1mm_under_wine.sh QUORVAN_CTL_EXE SWITCH_SIM
set -euo pipefail
ctl=$1
simulator=$2
: "${WINEPREFIX:?}"

source "$(dirname "$(readlink -f "$0")")/../../scripts/switch-sim.sh"
work=$(mktemp -d)
cleanup() {
    [ -n "${follow:-}" ] && kill "$follow" 2>/dev/null || true
    stop_switch_sim
    wait 2>/dev/null || true
    rm -f "$WINEPREFIX/ports/com3"
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in sim.log out err; do echo "--- $f:"; cat "$work/$f" 2>/dev/null || true; done
    exit 1
}

# Sockets bound to the UDP port, from the kernel's table (Wine's sockets are Linux sockets).
bound() { awk -v p="$(printf ':%04X' "$1")" 'substr($2, length($2) - 4) == p' /proc/net/udp | wc -l; }
port=
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 20000))
    [ "$(bound $candidate)" -eq 0 ] && { port=$candidate; break; }
done
[ -n "$port" ] || fail "no free UDP port"

# packet FREQ [TRANSMITTING]: a RadioInfo as N1MM Logger+ sends it (tens of Hz), to the program.
packet() {
    local tx=${2:-False}
    printf '%s' '<?xml version="1.0" encoding="utf-8"?><RadioInfo><app>N1MM</app>' \
        '<StationName>SHACK-PC</StationName><RadioNr>1</RadioNr>' \
        "<Freq>$1</Freq><TXFreq>$1</TXFreq><Mode>CW</Mode><OpCall>DL1ABC</OpCall>" \
        '<IsRunning>False</IsRunning><FocusEntry>2884</FocusEntry><EntryWindowHwnd>1312' \
        '</EntryWindowHwnd><Antenna>2</Antenna><Rotors></Rotors><FocusRadioNr>1</FocusRadioNr>' \
        '<IsStereo>False</IsStereo><IsSplit>False</IsSplit><ActiveRadioNr>1</ActiveRadioNr>' \
        "<IsTransmitting>$tx</IsTransmitting><FunctionKeyCaption></FunctionKeyCaption>" \
        '<RadioName>IC-7610</RadioName><AuxAntSelected>-1</AuxAntSelected>' \
        '<AuxAntSelectedName></AuxAntSelectedName><IsConnected>True</IsConnected></RadioInfo>' \
        >/dev/udp/127.0.0.1/$port
}
selects() { grep -c '^rx [0-9.]* FA 41 ' "$work/sim.log" || true; }
# wait_for FILE TEXT: TEXT in the file (within 10 s).
wait_for() {
    for _ in $(seq 200); do
        tr -d '\r' <"$work/$1" | grep -qF -- "$2" && return 0
        sleep 0.05
    done
    fail "no '$2' in $1"
}
# wait_selects N: the switch has had N select frames (within 10 s), the last one FRAME.
wait_selects() {
    for _ in $(seq 200); do
        [ "$(selects)" -ge "$1" ] && break
        sleep 0.05
    done
    [ "$(selects)" -eq "$1" ] || fail "$(selects) select frames, not $1"
    grep '^rx [0-9.]* FA 41 ' "$work/sim.log" | tail -n 1 | grep -q " $2\$" ||
        fail "the last select frame is not $2"
}

start_switch_sim "$simulator" "$work" --port-dir "$WINEPREFIX/ports" --com 3 --band 6 \
    --map 1122334444 --mode 1 --log
QUORVAN_PORT=COM3 wine "$ctl" follow --n1mm "$port" >"$work/out" 2>"$work/err" &
follow=$!
for _ in $(seq 400); do
    [ "$(bound "$port")" -gt 0 ] && break
    kill -0 "$follow" 2>/dev/null || fail "quorvan-ctl.exe ended"
    sleep 0.05
done
[ "$(bound "$port")" -gt 0 ] || fail "quorvan-ctl.exe does not listen on UDP $port"

# A band change: one select frame; packets on the same band: none more (the newest counts).
packet 1407400
wait_selects 1 "FA 41 03 00 00 00 00 00"
packet 710000
packet 710200
wait_for out "kHz 40M: antenna 2"
wait_selects 2 "FA 41 02 00 00 00 00 00"

# Transmitting holds the change until a packet says receive.
packet 355000 True
wait_for out "3550 kHz: transmitting; antenna 1 on receive"
[ "$(selects)" -eq 2 ] || fail "switched while transmitting"
packet 355000 False
wait_selects 3 "FA 41 01 00 00 00 00 00"

# Not XML: ignored, said once.
printf 'RadioNr=1 Freq=2107400' >/dev/udp/127.0.0.1/$port
printf '<RadioInfo><Freq>2107400' >/dev/udp/127.0.0.1/$port
packet 2107400
wait_selects 4 "FA 41 04 00 00 00 00 00"
[ "$(tr -d '\r' <"$work/err" | grep -c 'not well-formed XML')" -eq 1 ] || fail "not said once"
grep -qF "following the packets of 127.0.0.1, the first sender heard" "$work/err" ||
    fail "the sender believed is not named"
[ "$(tr -d '\r' <"$work/err" | wc -l)" -eq 2 ] || fail "more on stderr than that"
echo "1 passed, 0 failed"
