#!/usr/bin/env bash
# A window that cannot open: a display that cannot be reached (DISPLAY=:77), the window's module
# missing beside a copy of the program, or a module there that does not load. Without a terminal
# the program says so in one line and exits 1; in a terminal (tmux) it runs there instead. Never
# an abort.
# Usage: missing_display.sh QUORVAN          (exit 77: skipped, no tmux)
set -euo pipefail
quorvan=$1
source "$(dirname "$(readlink -f "$0")")/harness.sh"
needs tmux
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# A copy of the program alone in a folder, and one beside a module that is no library.
mkdir -p "$work/alone" "$work/broken"
cp "$quorvan" "$work/alone/quorvan"
cp "$quorvan" "$work/broken/quorvan"
echo "not a library" >"$work/broken/libquorvan-qt.so"

# name | program | environment | what the line names
cases=(
    "unreachable display|$quorvan|DISPLAY=:77|:77"
    "no module|$work/alone/quorvan|QT_QPA_PLATFORM=offscreen|libquorvan-qt.so is missing"
    "broken module|$work/broken/quorvan|QT_QPA_PLATFORM=offscreen|$work/broken/libquorvan-qt.so"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name program environment names <<<"$entry"
    clean="env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DISPLAY -u QUORVAN_UI $environment QUORVAN_PORT_DIR=$work"
    code=0
    $clean "$program" </dev/null >"$work/out" 2>"$work/err" || code=$?
    [ "$code" -eq 1 ] || fail "$name: exit code $code without a terminal, not 1"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: not one line on stderr: $(cat "$work/err")"
    grep -qF "quorvan: the window cannot open: " "$work/err" ||
        fail "$name: the line does not say the window cannot open: $(cat "$work/err")"
    grep -qF -- "$names" "$work/err" || fail "$name: the line does not name $names: $(cat "$work/err")"
    echo "$name, without a terminal: exit $code, $(cat "$work/err")"

    rm -f "$work/err2"
    in_terminal 120 40 "$clean $program 2>$work/err2"
    shows "USB Idle" || fail "$name: the dialog did not come up in the terminal"
    tm send-keys -t qv Escape
    ended && [ "$(exit_code)" = 0 ] || fail "$name: in the terminal: exit $(exit_code)"
    grep -qF "; using the terminal" "$work/err2" ||
        fail "$name: in the terminal, no word of the window: $(cat "$work/err2")"
    echo "$name, in a terminal: the dialog ran there, exit $(exit_code)"
    tm kill-session -t qv
done
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
