#!/usr/bin/env bash
# `cmake --install` puts the program, the simulator, the desktop entry and the icons where
# freedesktop conventions expect them.   Usage: install_layout.sh BUILD_DIR
set -euo pipefail
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# Staged under DESTDIR: the systemd unit's place is absolute, and the machine's own is the package
# tests' alone.
DESTDIR=$root cmake --install "$1" --prefix /usr/local >/dev/null
prefix=$root/usr/local
fail=0
for f in bin/quorvan bin/quorvan-switch-sim share/applications/quorvan.desktop \
         share/icons/hicolor/{16x16,32x32,48x48,64x64}/apps/quorvan.png; do
    [ -f "$prefix/$f" ] || { echo "missing: $f"; fail=1; }
done
[ -x "$prefix/bin/quorvan" ] || { echo "not executable: bin/quorvan"; fail=1; }
entry="$prefix/share/applications/quorvan.desktop"
for line in "Type=Application" "Name=Quorvan Control Utility" "Exec=quorvan" "Icon=quorvan" \
            "X-Quorvan-Version=1.0.0.1"; do
    grep -qx "$line" "$entry" || { echo "desktop entry lacks: $line"; fail=1; }
done
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail=1
fi
[ $fail -eq 0 ] && echo "1 passed, 0 failed" || { echo "0 passed, 1 failed"; exit 1; }
