#!/usr/bin/env bash
# The three man pages as the package ships them: man formats them at 80 columns without a warning
# and without a wider line, they carry the project's version and EXAMPLES, quorvan(1) and
# quorvan-ctl(1) also EXIT STATUS and the variables they read; and they list exactly the commands
# and options that the programs' own help lists, in its order, so that neither drifts; the
# client's commands as its command table has them, each with its options.
# Usage: man_pages.sh MAN_DIR VERSION QUORVAN_CTL SWITCH_SIM      (exit 77: skipped)
set -euo pipefail
mandir=$1
version=$2
ctl=$3
simulator=$4
for tool in man groff col; do
    command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# section PAGE HEADING: the section's lines, its heading left out.
section() { awk -v s="$2" '/^[A-Z]/ { on = ($0 == s); next } on' "$work/$1.txt"; }
# tags PAGE HEADING: the tags of the section's list, one a line (a tag stands at the section's
# indent; its text, if on the same line, after a gap).
tags() { section "$1" "$2" | sed -n 's/^       \([^ ]\)/\1/p' | sed 's/  .*//'; }
# same WHAT EXPECTED ACTUAL: the two lists alike, line for line.
same() {
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >"$work/diff" ||
        fail "$1 (< the program's help, > the man page):"$'\n'"$(cat "$work/diff")"
}

for page in quorvan quorvan-ctl quorvan-switch-sim; do
    file=$mandir/$page.1
    [ -f "$file" ] || { fail "no $file"; continue; }
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l --warnings "$file" 2>"$work/$page.err" | col -bx >"$work/$page.txt"
    [ ! -s "$work/$page.err" ] || fail "$page: man says: $(cat "$work/$page.err")"
    groff -man -ww -z "$file" 2>"$work/$page.groff" || fail "$page: groff failed"
    [ ! -s "$work/$page.groff" ] || fail "$page: groff says: $(cat "$work/$page.groff")"
    wide=$(awk 'length > 80' "$work/$page.txt")
    [ -z "$wide" ] || fail "$page: lines wider than 80 columns:"$'\n'"$wide"
    grep -Fq "quorvan $version" <(tail -n 1 "$work/$page.txt") ||
        fail "$page: the footer does not say quorvan $version: $(tail -n 1 "$work/$page.txt")"
    [ -n "$(section "$page" EXAMPLES)" ] || fail "$page: no EXAMPLES"
done

# quorvan(1) and quorvan-ctl(1): how they end, and every variable they read.
for want in "quorvan:DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM TERM QUORVAN_PORT_DIR QUORVAN_UI QUORVAN_TRACE" \
            "quorvan-ctl:QUORVAN_PORT QUORVAN_PORT_DIR QUORVAN_TRACE"; do
    page=${want%%:*}
    [ -n "$(section "$page" 'EXIT STATUS')" ] || fail "$page: no EXIT STATUS"
    for variable in ${want#*:}; do
        tags "$page" ENVIRONMENT | grep -Eq "(^|, )$variable(,|$)" ||
            fail "$page: ENVIRONMENT does not name $variable"
    done
done

# The simulator: `help` on its standard input lists its commands; its usage, its options.
listed=$(printf 'help\n' | "$simulator" | sed -n 's/^ok commands: //p' | sed 's/, /\n/g')
[ -n "$listed" ] || fail "the simulator's help lists no command"
same "quorvan-switch-sim's commands" "$listed" "$(tags quorvan-switch-sim COMMANDS)"
usage=$("$simulator" --no-such-option 2>&1 || true)
options=$(grep -o '\[[^]]*\]' <<<"$usage" | tr -d '[]')
[ -n "$options" ] || fail "the simulator's usage lists no option: $usage"
same "quorvan-switch-sim's options" "$options" "$(tags quorvan-switch-sim OPTIONS)"

# The client: --help's commands and options, as far as the gap before their description.
help=$("$ctl" --help)
block() { awk -v s="$1" '$0 == s { on = 1; next } /^$/ { on = 0 } on' <<<"$help" |
              sed -n 's/^  \([^ ]\)/\1/p' | sed 's/  .*//'; }
same "quorvan-ctl's commands" "$(block commands:)" "$(tags quorvan-ctl COMMANDS)"
same "quorvan-ctl's options" "$(block options:)" "$(tags quorvan-ctl OPTIONS)"

# Every command of the client's table (its hidden --list-commands: a name, a tab, the options
# only some commands take) has its lines in --help and in the man page, which names each of
# its options.
commands=$("$ctl" --list-commands)
[ -n "$commands" ] || fail "quorvan-ctl --list-commands lists no command"
described=$(section quorvan-ctl COMMANDS; section quorvan-ctl OPTIONS)
entries=$(tags quorvan-ctl COMMANDS)
while IFS=$'\t' read -r name takes; do
    grep -Eq "^$name( |\$)" <<<"$(block commands:)" || fail "quorvan-ctl --help shows no $name"
    grep -Eq "^$name( |\$)" <<<"$entries" ||
        fail "quorvan-ctl(1): COMMANDS has no $name"
    for option in $takes; do
        grep -Fq -- "$option" <<<"$described" ||
            fail "quorvan-ctl(1): neither COMMANDS nor OPTIONS names $name's $option"
    done
done <<<"$commands"
! grep -Fq -- --list-commands <<<"$help" || fail "--help shows --list-commands, which is for the tests"

if [ $failed -eq 0 ]; then
    echo "1 passed, 0 failed"
else
    echo "0 passed, 1 failed"
    exit 1
fi
