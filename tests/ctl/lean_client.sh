#!/usr/bin/env bash
# quorvan-ctl on Linux loads no HTTP, TLS, compression or XML library: follow and serve run in
# quorvan-station, which quorvan-ctl becomes by execv (the same pid, its signals' exit codes),
# found beside it in the build tree and in libexec/quorvan once installed. Without it, follow and
# serve say so in one line and end with 2.
# Usage: lean_client.sh BUILD_DIR QUORVAN_CTL QUORVAN_STATION      (exit 77: skipped)
set -euo pipefail
build=$1
ctl=$2
station=$3
command -v ldd >/dev/null || { echo "skipped: needs ldd"; exit 77; }
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

heavy='lib(cpp-httplib|ssl|crypto|z|brotli[a-z]*|pugixml|mosquitto)\.so'
if grep -Eq "$heavy" <(ldd "$ctl"); then
    fail "quorvan-ctl loads $(grep -Eo "$heavy" <(ldd "$ctl") | paste -sd ' ' -)"
fi
grep -Eq 'libssl\.so' <(ldd "$station") ||
    fail "quorvan-station links no libssl (serve's TLS): is this the check's pattern?"
grep -Eq 'libmosquitto\.so' <(ldd "$station") ||
    fail "quorvan-station links no libmosquitto (serve --mqtt): is this the check's pattern?"

# follow DIR_OF_CTL: started as a user starts it, it is quorvan-station in the same process
# (waited for), and SIGTERM ends it with 143. No rigctld listens on port 9 of loopback: it keeps
# trying, and no switch is there to find.
follows_in_station() {
    local bin=$1 want=$2 pid status=0 i
    mkdir -p -m 700 "$work/ports"
    QUORVAN_PORT_DIR=$work/ports QUORVAN_PORT='' "$bin" follow --rig 127.0.0.1:9 \
        >"$work/out" 2>"$work/err" &
    pid=$!
    pids+=("$pid")
    for ((i = 0; i < 500; i++)); do
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$want" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$want" ] ||
        fail "$bin follow: pid $pid is not $want: $(readlink "/proc/$pid/exe" || true) $(cat "$work/err")"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || status=$?
    [ "$status" -eq 143 ] || fail "$bin follow: SIGTERM ended it with $status, not 143"
}
follows_in_station "$ctl" "$(readlink -f "$station")"

# Installed: beside quorvan-ctl there is none, libexec/quorvan has it.
# Staged under DESTDIR: the systemd unit's place is absolute, and the machine's own is the package
# tests' alone.
DESTDIR=$work/root cmake --install "$build" --prefix /usr/local >/dev/null
prefix=$work/root/usr/local
[ -x "$prefix/libexec/quorvan/quorvan-station" ] || fail "not installed in libexec/quorvan"
follows_in_station "$prefix/bin/quorvan-ctl" "$prefix/libexec/quorvan/quorvan-station"

# Missing: one line, exit 2, nothing on stdout; the one-shot commands do without it.
mkdir "$work/alone"
cp "$ctl" "$work/alone/quorvan-ctl"
for command in "follow --rig 127.0.0.1:9" "serve"; do
    status=0
    # shellcheck disable=SC2086
    "$work/alone/quorvan-ctl" $command >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 2 ] || fail "$command without quorvan-station: exit $status, not 2"
    [ ! -s "$work/out" ] || fail "$command without quorvan-station printed: $(cat "$work/out")"
    [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^quorvan-ctl: .*quorvan-station' "$work/err" ||
        fail "$command without quorvan-station said: $(cat "$work/err")"
done
out=$("$work/alone/quorvan-ctl" --version) || fail "--version without quorvan-station: $out"

if [ $failed -eq 0 ]; then
    echo "1 passed, 0 failed"
else
    echo "0 passed, 1 failed"
    exit 1
fi
