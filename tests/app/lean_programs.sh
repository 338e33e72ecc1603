#!/usr/bin/env bash
# What each program carries: the client and the simulator no window code (no CWnd, CDialog or
# AfxMessageBox symbol), the terminal program no Qt library (its window is a module it loads
# when a window is shown).
# Usage: lean_programs.sh QUORVAN QUORVAN_CTL SWITCH_SIM
set -euo pipefail
quorvan=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for program in "$2" "$3"; do
    window=$(nm -C "$program" | grep -E 'CWnd|CDialog|AfxMessageBox' || true)
    if [ -n "$window" ]; then
        fail "$(basename "$program") links window code: $(echo "$window" | head -5)"
    else
        echo "$(basename "$program"): no window code"
    fi
done

libraries=$(ldd "$quorvan")
qt=$(echo "$libraries" | grep -iE 'libQt|libicu' || true)
if [ -n "$qt" ]; then
    fail "$(basename "$quorvan") loads Qt at start: $qt"
else
    echo "$(basename "$quorvan"): $(echo "$libraries" | wc -l) libraries, none of Qt"
fi
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed"
exit "$failed"
