#!/usr/bin/env bash
# The Debian packages: `cpack -G DEB` builds quorvan_<version>_amd64.deb with the programs, man
# pages, completion and service, and no Qt; and quorvan-qt_<version>_amd64.deb with the window's
# module, the desktop entry and icons, on Qt and on quorvan of the same version. Dependencies found
# from what they link, both lintian-clean (pedantic: no error, no warning, no hardening tag).
# With `install` (as root): apt-get installs quorvan on this machine, which brings no Qt; the
# installed quorvan-ctl works the simulated switch, and quorvan says the window is not there;
# with quorvan-qt as well the installed quorvan opens its window; a purge leaves nothing behind.
# With `after-kill`: a run killed once it installed the package, then a whole run, which must
# not skip for the package the killed one left behind.
# Usage: package.sh BUILD_DIR SWITCH_SIM VERSION [install|after-kill]      (exit 77: skipped)
set -euo pipefail
build=$1
simulator=$2
version=$3
mode=${4:-build}
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-architecture lintian; do
    command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
if [ "$mode" != build ] && [ "$(id -u)" != 0 ]; then
    echo "skipped: installing the package needs root"
    exit 77
fi
source "$(dirname "$(readlink -f "$0")")/../../scripts/switch-sim.sh"
work=$(mktemp -d)
cleanup() {
    stop_switch_sim
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "0 passed, 1 failed"; exit 1; }

if [ "$mode" = after-kill ]; then
    status=0
    TMPDIR=$work QUORVAN_PACKAGE_TEST_KILL_AFTER_INSTALL=1 \
        "$0" "$build" "$simulator" "$version" install >"$work/killed.log" 2>&1 || status=$?
    [ "$status" -eq 137 ] || { cat "$work/killed.log"; fail "the run to be killed ended with $status"; }
    status=0
    TMPDIR=$work "$0" "$build" "$simulator" "$version" install >"$work/next.log" 2>&1 || status=$?
    cat "$work/next.log"
    [ "$status" -eq 0 ] || fail "the run after the killed one ended with $status"
    grep -q "^purging the package a killed run left" "$work/next.log" ||
        fail "the run after the killed one did not find its package"
    echo "1 passed, 0 failed"
    exit 0
fi

# A package folder of its own, so that tests running side by side share nothing.
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/out/quorvan_${version}_$(dpkg --print-architecture).deb"
qtdeb="$work/out/quorvan-qt_${version}_$(dpkg --print-architecture).deb"
for d in "$deb" "$qtdeb"; do
    [ -f "$d" ] || fail "no $(basename "$d"): $(ls "$work/out")"
done
# The window's module, where quorvan looks for it.
module=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/quorvan/libquorvan-qt.so

if [ "$mode" = build ]; then
    # Each file in the one package it belongs to.
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
    dpkg-deb -c "$qtdeb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/qtfiles"
    window=(/usr/share/applications/quorvan.desktop
        /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64}/apps/quorvan.png "$module"
        /usr/share/doc/quorvan-qt/copyright /usr/share/doc/quorvan-qt/changelog.gz)
    for f in /usr/bin/quorvan /usr/bin/quorvan-ctl /usr/bin/quorvan-switch-sim \
             /usr/share/man/man1/{quorvan,quorvan-ctl,quorvan-switch-sim}.1.gz \
             /usr/share/bash-completion/completions/quorvan-ctl \
             /usr/share/doc/quorvan/copyright /usr/share/doc/quorvan/changelog.gz \
             /lib/systemd/system/quorvan-serve.service; do
        grep -qx "$f" "$work/files" || fail "quorvan lacks $f"
        ! grep -qx "$f" "$work/qtfiles" || fail "quorvan-qt has $f too"
    done
    for f in "${window[@]}"; do
        grep -qx "$f" "$work/qtfiles" || fail "quorvan-qt lacks $f"
        ! grep -qx "$f" "$work/files" || fail "quorvan has $f too"
    done
    # The station program, wherever ctl/ installs it, is in the first.
    ! grep -q 'quorvan-station' "$work/qtfiles" || fail "quorvan-qt has the station program"
    # Found from the libraries the programs link, not listed by hand; Qt only in the second,
    # which takes the framework from quorvan's program and so needs that very version.
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libncursesw6 libc6 libstdc++6; do
        grep -q "$lib" <<<"$depends" || fail "quorvan's Depends lacks $lib: $depends"
    done
    ! grep -qiE 'qt6|libicu|libx11|libxcb' <<<"$depends" || fail "quorvan depends on Qt: $depends"
    qtdepends=$(dpkg-deb -f "$qtdeb" Depends)
    for lib in libqt6widgets6 "quorvan (= $version)"; do
        grep -qF "$lib" <<<"$qtdepends" || fail "quorvan-qt's Depends lacks $lib: $qtdepends"
    done
    command -v man >/dev/null || echo "man pages not formatted: no man here"
    for page in quorvan quorvan-ctl quorvan-switch-sim; do
        command -v man >/dev/null || break
        dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man1/$page.1.gz" | gzip -dc |
            LC_ALL=C.UTF-8 MANWIDTH=80 man -l -Tutf8 - 2>"$work/man.err" >/dev/null ||
            fail "man page $page does not format"
        [ ! -s "$work/man.err" ] || fail "man page $page: $(cat "$work/man.err")"
    done
    # The client runs where no display and no terminal library is: it links neither.
    dpkg-deb -x "$deb" "$work/root"
    if ldd "$work/root/usr/bin/quorvan-ctl" | grep -Eq 'libQt|libncurses|libtinfo'; then
        fail "quorvan-ctl links Qt or ncurses: $(ldd "$work/root/usr/bin/quorvan-ctl")"
    fi
    # Nor does the terminal program link Qt: its window is the module it loads.
    if ldd "$work/root/usr/bin/quorvan" | grep -Eq 'libQt|libicu'; then
        fail "quorvan links Qt: $(ldd "$work/root/usr/bin/quorvan")"
    fi
    # serve's service: one that systemd takes (its program the package's), and that nothing
    # enables (no maintainer script).
    if command -v systemd-analyze >/dev/null; then
        sed "s|/usr/bin/quorvan-ctl|$work/root/usr/bin/quorvan-ctl|" \
            "$work/root/lib/systemd/system/quorvan-serve.service" >"$work/quorvan-serve.service"
        systemd-analyze verify --man=no "$work/quorvan-serve.service" >"$work/verify.log" 2>&1 ||
            { cat "$work/verify.log"; fail "systemd-analyze verify quorvan-serve.service"; }
    else
        echo "service not verified: no systemd-analyze here"
    fi
    for d in "$deb" "$qtdeb"; do
        rm -rf "$work/control"
        dpkg-deb -e "$d" "$work/control"
        for script in preinst postinst prerm postrm; do
            [ ! -e "$work/control/$script" ] || fail "$(basename "$d") has a $script"
        done
    done
    # The licence, in Debian's machine-readable form.
    copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/quorvan/copyright)
    for want in 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        'Copyright: 2026 The Quorvan Control Utility developers' 'License: Expat'; do
        grep -qxF "$want" <<<"$copyright" || fail "the copyright file lacks: $want"
    done
    # Pedantic and with the informational tags: no error, no warning, no hardening tag (the
    # build's dpkg-buildflags, cmake/hardening.cmake).
    lintian --pedantic -I --fail-on error,warning "$deb" "$qtdeb" >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
    grep -v '^running with root' "$work/lintian.log" || true
    if grep -E '^[EW]: |hardening-' "$work/lintian.log"; then
        fail "lintian reports the tags above"
    fi
    echo "1 passed, 0 failed"
    exit 0
fi

# Installing: one test run on this machine at a time (the lock is the machine's, as the package
# is), and never over a quorvan installed by hand. The lock file says when a run installed the
# package: a run killed before its purge leaves that behind, and the next run purges first.
lock=/tmp/quorvan-package-install.lock
mark="installed by the package test"
exec 9<>"$lock"  # not >: that would empty a killed run's mark before the lock is ours
flock 9
purge() {
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -o DPkg::Lock::Timeout=300 quorvan quorvan-qt 9>&-
}
installed() { dpkg -s quorvan >/dev/null 2>&1 || dpkg -s quorvan-qt >/dev/null 2>&1; }
if installed; then
    if [ "$(cat "$lock")" != "$mark" ]; then
        echo "skipped: a quorvan package is installed on this machine already"
        exit 77
    fi
    echo "purging the package a killed run left installed"
    purge >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge of the left package"; }
fi
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' >"$work/files"
dpkg-deb -c "$qtdeb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' >>"$work/files"
removed=
remove() {
    [ -n "$removed" ] && return 0
    purge >"$work/purge.log" 2>&1 || return 1
    : >"$lock"
    removed=1
}
trap 'remove || true; cleanup' EXIT
echo "$mark" >"$lock"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 \
    "$deb" >"$work/install.log" 2>&1 9>&- || { cat "$work/install.log"; fail "apt-get install"; }
# A run killed here (a time-out) leaves the package and its mark behind.
[ -z "${QUORVAN_PACKAGE_TEST_KILL_AFTER_INSTALL:-}" ] || kill -KILL $$

# What quorvan brought, and all it depends on: no Qt.
closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances quorvan 2>/dev/null | grep -v '^ ' || true)
grep -q '^libncursesw6' <<<"$closure" || fail "apt-cache lists none of quorvan's dependencies"
! grep -qiE '^(libqt6|qt6)' <<<"$closure" || fail "installing quorvan brings Qt: $(grep -iE '^(libqt6|qt6)' <<<"$closure" | head -3)"
# Without quorvan-qt the program says in one line that the window is not there.
code=0
env -u QUORVAN_UI -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen /usr/bin/quorvan \
    </dev/null >/dev/null 2>"$work/nowindow" || code=$?
[ "$code" -eq 1 ] || fail "installed quorvan without its window: exit $code"
[ "$(cat "$work/nowindow")" = "quorvan: the window cannot open: the window's module $module is missing" ] ||
    fail "installed quorvan without its window: $(cat "$work/nowindow")"

[ "$(/usr/bin/quorvan-ctl --version)" = "quorvan-ctl $version" ] || fail "installed quorvan-ctl --version"
man -w quorvan-ctl >/dev/null 2>&1 || [ -f /usr/share/man/man1/quorvan-ctl.1.gz ] || fail "no man page"
start_switch_sim /usr/bin/quorvan-switch-sim "$work" --port-dir "$work/ports" --com 3 --band 6 \
    --map 1122334444 --mode 3 9>&-
status=$(env -u QUORVAN_PORT -u QUORVAN_TRACE QUORVAN_PORT_DIR="$work/ports" /usr/bin/quorvan-ctl status)
[ "$status" = 'switch=On band=20M power=Normal antenna=3 mode="Ant 3" byte=36' ] ||
    fail "installed quorvan-ctl status: $status"
stop_switch_sim

# With quorvan-qt the installed program finds its module and opens the window.
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 \
    "$qtdeb" >"$work/install-qt.log" 2>&1 9>&- || { cat "$work/install-qt.log"; fail "apt-get install quorvan-qt"; }
mkdir -m 700 "$work/runtime"
env -u QUORVAN_UI -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
    QUORVAN_PORT_DIR="$work/ports" /usr/bin/quorvan </dev/null >/dev/null 2>"$work/window" 9>&- &
window=$!
loaded=0
for _ in $(seq 200); do
    grep -qF "$module" "/proc/$window/maps" 2>/dev/null && { loaded=1; break; }
    kill -0 "$window" 2>/dev/null || break
    sleep 0.05
done
kill "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
[ "$loaded" -eq 1 ] || fail "installed quorvan did not load $module: $(cat "$work/window")"
! grep -q "cannot open" "$work/window" || fail "installed quorvan: $(cat "$work/window")"

remove || { cat "$work/purge.log"; fail "apt-get purge"; }
! installed || fail "still installed after the purge"
while read -r f; do
    [ ! -e "$f" ] || fail "left behind: $f"
done <"$work/files"
for d in /usr/share/doc/quorvan /usr/share/doc/quorvan-qt "$(dirname "$module")"; do
    [ ! -e "$d" ] || fail "left behind: $d"
done
echo "1 passed, 0 failed"
