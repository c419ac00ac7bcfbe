#!/usr/bin/env bash
# Installs a build into a scratch prefix, and its Debian package into a scratch root, and runs the
# installed programs from there: k4ctl --version, k4sim --help and the window once on the offscreen
# platform. Checks the desktop entry, the AppStream data and the package (lintian).
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
app=com.velmora.k4tool

fail() { echo "check_install: $*" >&2; exit 1; }

run_installed() {  # root of the installed tree (its bin/ and share/)
    local root=$1
    for f in bin/k4tool bin/k4ctl bin/k4sim share/man/man1/k4tool.1.gz share/man/man1/k4ctl.1.gz \
        share/man/man1/k4sim.1.gz share/applications/$app.desktop share/metainfo/$app.metainfo.xml \
        share/icons/hicolor/scalable/apps/$app.svg share/bash-completion/completions/k4ctl \
        share/doc/k4tool/copyright share/doc/k4tool/changelog.gz; do
        [ -e "$root/$f" ] || fail "$root/$f is not installed"
    done
    "$root/bin/k4ctl" --version | grep -Eq '^k4ctl [0-9]+\.[0-9]+' || fail "k4ctl --version"
    "$root/bin/k4sim" --help | grep -q '^Usage: k4sim' || fail "k4sim --help"
    QT_QPA_PLATFORM=offscreen K4TOOL_EXIT_WHEN_SHOWN=1 timeout 60 "$root/bin/k4tool" ||
        fail "the installed window did not start"
    man -l "$root/share/man/man1/k4ctl.1.gz" 2>/dev/null | grep -q 'k4ctl' || fail "man k4ctl"
    bash -c "source /usr/share/bash-completion/bash_completion 2>/dev/null || true
             source '$root/share/bash-completion/completions/k4ctl' && complete -p k4ctl" \
        >/dev/null || fail "the bash completion does not load"
}

echo "-- cmake --install into a scratch prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
run_installed "$scratch/prefix"
desktop-file-validate "$scratch/prefix/share/applications/$app.desktop"
appstreamcli validate --no-net --pedantic "$scratch/prefix/share/metainfo/$app.metainfo.xml" >/dev/null ||
    appstreamcli validate --no-net "$scratch/prefix/share/metainfo/$app.metainfo.xml"

echo "-- the Debian package, unpacked into a scratch root"
(cd "$build" && rm -rf package && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/*.deb)
dpkg-deb -I "$deb" | grep -q 'Depends:.*libqt6widgets6' || fail "the package names no Qt dependency"
dpkg-deb -x "$deb" "$scratch/root"
run_installed "$scratch/root/usr"
lintian --fail-on error "$deb"
echo "check_install: $(basename "$deb") installs and runs"
