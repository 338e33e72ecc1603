#!/usr/bin/env bash
# quorvan-ctl.exe service under Wine's service manager, as a user drives it: install (a bad
# option and a relative path refused, nothing registered; options that try to smuggle in others
# kept whole), sc query, net start, the service answering on its address with no console, its
# log, net stop giving the TCP port back, remove. Then the installer's "Station service"
# component, silent: the service answers; the uninstall removes it and frees the port.
# In a prefix of its own (services are a prefix's, and an auto-start one would start with every
# wineserver of the shared prefix), made once beside the fixture's; its wineserver is killed at
# the end whatever happens.
# Usage: service_under_wine.sh CTL_EXE SETUP_EXE
set -Eeuo pipefail
# A step that fails outside the checks still says which.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
ctl=$1
setup=$2
: "${WINEPREFIX:?}"
export WINEPREFIX=$WINEPREFIX.service
unset DISPLAY
source "$(dirname "$(readlink -f "$0")")/installer_prelude.sh"
trap 'wineserver -k 2>/dev/null || true' EXIT

if [ "$(cat "$WINEPREFIX/.quorvan-prefix" 2>/dev/null)" != 1 ]; then
    rm -rf "$WINEPREFIX"
    timeout 120 wineboot -i >/dev/null 2>&1
    # Until the making's own server has ended: its services manager and registry are then
    # on disk, never reset under the test.
    timeout 60 wineserver -w
    echo 1 >"$WINEPREFIX/.quorvan-prefix"
fi
wineserver -p >/dev/null 2>&1
# Left by a run that was stopped half-way.
timeout 60 wine "$ctl" service remove >/dev/null 2>&1 || true

run() { timeout 60 wine "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Nothing listens on it: the connections serve closed may still wait out their time.
port_free() {
    python3 -c 'import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen()' "$1" 2>/dev/null
}
state() { run sc query QuorvanServe | sed -n 's/^ *STATE *: [0-9]* *//p'; }
# wait_for WHAT COMMAND...: up to 20 s.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
    fail "not within 20 s: $what"
}
status_of() {
    python3 -c 'import sys, urllib.request
print(urllib.request.urlopen("http://127.0.0.1:%s/api/status" % sys.argv[1], timeout=2).read().decode())' "$1" 2>/dev/null
}
answers() { status_of "$1" | grep -q '"link"'; }
stopped() { [ "$(state)" = STOPPED ]; }
# Windows' sc query says FAILED 1060 of a service that does not exist; Wine's says nothing.
absent() {
    local out code=0
    out=$(run sc query QuorvanServe) || code=$?
    [ $code != 0 ] && ! grep -q SERVICE_NAME <<<"$out"
}
log="$WINEPREFIX/drive_c/ProgramData/Quorvan/serve.log"
rm -f "$log"

# Nothing installed.
out=$(run "$ctl" service status) && fail "status of nothing ended with 0"
grep -q "not installed" <<<"$out" || fail "status of nothing: $out"; ok
out=$(run "$ctl" service remove) && fail "remove of nothing ended with 0"
grep -q "not installed" <<<"$out" || fail "remove of nothing: $out"; ok

# Refused before anything is registered: each with exit 2.
for bad in "--listen nowhere" "--names relative.txt" "--listen" "--json" "--token-file x.txt"; do
    # shellcheck disable=SC2086
    code=0; out=$(run "$ctl" service install $bad) || code=$?
    [ $code = 2 ] || fail "install $bad ended with $code: $out"
    absent || fail "install $bad registered the service"; ok
done
out=$(run "$ctl" service run) && fail "service run from a console ended with 0"
grep -q "quorvan-ctl serve" <<<"$out" || fail "service run from a console: $out"; ok

# Options that would smuggle in others, were they not quoted: each comes back whole.
names='C:\a b\names.txt'
token='C:\x\" --listen 0.0.0.0:9 \'
run "$ctl" service install --listen 127.0.0.1:1 --names "$names" --token-file "$token" >/dev/null ||
    fail "install with paths that have blanks, quotes and backslashes"
shown=$(run "$ctl" service status) || fail "status: $shown"
want='serve options: --listen 127.0.0.1:1 --names "C:\a b\names.txt" --token-file "C:\x\\\" --listen 0.0.0.0:9 \\"'
grep -qxF -- "$want" <<<"$shown" || fail "the options as registered: $shown"; ok
run "$ctl" service remove >/dev/null || fail "remove after the tricky install"

# The service itself.
port=$(free_port)
out=$(run "$ctl" service install --listen "127.0.0.1:$port") || fail "install: $out"; ok
out=$(run "$ctl" service install --listen "127.0.0.1:$port") && fail "a second install ended with 0"
grep -q "installed already" <<<"$out" || fail "a second install: $out"; ok
[ "$(state)" = STOPPED ] || fail "installed: $(state)"; ok
# Wine's sc has no qc: the service's key says it (2: automatic, at boot).
run reg query 'HKLM\System\CurrentControlSet\Services\QuorvanServe' /v Start | grep -q 'REG_DWORD *0x2$' ||
    fail "not started at boot"; ok
# Its names file is the service's folder's.
printf '1 = 20m Yagi\r\n' >"$WINEPREFIX/drive_c/ProgramData/Quorvan/antennas.txt"
run net start QuorvanServe >/dev/null || fail "net start"
wait_for "the service answers on 127.0.0.1:$port" answers "$port"; ok
status_of "$port" | grep -q '"1":"20m Yagi"' ||
    fail "the names of the service's folder: $(status_of "$port")"; ok
[ "$(state)" = RUNNING ] || fail "started: $(state)"; ok
out=$(run "$ctl" service status) || fail "status: $out"
grep -q "installed, running" <<<"$out" && grep -q "serve options: --listen 127.0.0.1:$port$" <<<"$out" ||
    fail "status of the running service: $out"; ok
grep -q "http://127.0.0.1:$port/" "$log" || fail "the log lacks serve's address: $(cat "$log")"; ok
run net stop QuorvanServe >/dev/null || fail "net stop"
wait_for "STOPPED after net stop" stopped
wait_for "the TCP port free after net stop" port_free "$port"; ok
out=$(run "$ctl" service remove) || fail "remove: $out"; ok
absent || fail "sc query after remove: $(run sc query QuorvanServe)"; ok

# The installer's component, silent.
port=$(free_port)
run "$setup" /S /SERVICE=1 "/LISTEN=127.0.0.1:$port" >/dev/null || fail "the silent install ended with $?"
wait_for "the installed service answers on 127.0.0.1:$port" answers "$port"; ok
# An upgrade replaces quorvan-ctl.exe under the service and installs it again as it was.
run "$setup" /S >/dev/null || fail "the silent upgrade ended with $?"
wait_for "the service answers again after the upgrade" answers "$port"; ok
out=$(run "$win_dir\quorvan-ctl.exe" service status) || fail "status after the upgrade: $out"
grep -q "serve options: --listen 127.0.0.1:$port$" <<<"$out" || fail "status after the upgrade: $out"; ok
run "$win_dir\\uninstall.exe" /S >/dev/null || fail "the silent uninstall ended with $?"
gone "$dir" || fail "the uninstall left the program folder"
absent || fail "the uninstall left the service"; ok
port_free "$port" || fail "the uninstall left the port taken"; ok
echo "$checks checks passed"
