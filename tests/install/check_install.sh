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
    # Each output is captured whole before it is searched: a grep -q that stops reading early
    # kills the writer with SIGPIPE, and under pipefail the check then fails at random.
    local out
    out=$("$root/bin/k4ctl" --version) || fail "k4ctl --version failed"
    grep -Eq '^k4ctl [0-9]+\.[0-9]+' <<<"$out" || fail "k4ctl --version printed: $out"
    out=$("$root/bin/k4sim" --help) || fail "k4sim --help failed"
    grep -q '^Usage: k4sim' <<<"$out" || fail "k4sim --help names no usage"
    QT_QPA_PLATFORM=offscreen K4TOOL_EXIT_WHEN_SHOWN=1 timeout 60 "$root/bin/k4tool" ||
        fail "the installed window did not start"
    out=$(man -l "$root/share/man/man1/k4ctl.1.gz" 2>/dev/null) || fail "man k4ctl failed"
    grep -q 'k4ctl' <<<"$out" || fail "man k4ctl shows no k4ctl"
    # The completion is run, not only registered: with bash-completion's helpers loaded, Tab
    # after "k4ctl dow" must offer "download" (without them it fails: _init_completion).
    out=$(bash -c "source /usr/share/bash-completion/bash_completion &&
             source '$root/share/bash-completion/completions/k4ctl' &&
             COMP_WORDS=(k4ctl dow) COMP_CWORD=1 COMP_LINE='k4ctl dow' COMP_POINT=9 &&
             _k4ctl k4ctl dow k4ctl && printf '%s\n' \"\${COMPREPLY[@]}\"" 2>&1) ||
        fail "the bash completion does not run: $out"
    [ "$out" = download ] || fail "Tab after 'k4ctl dow' offers '$out', not 'download'"
}

echo "-- cmake --install into a scratch prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
run_installed "$scratch/prefix"
desktop-file-validate "$scratch/prefix/share/applications/$app.desktop"
appstreamcli validate --no-net --pedantic "$scratch/prefix/share/metainfo/$app.metainfo.xml" ||
    fail "the AppStream data does not pass the pedantic validation"

echo "-- the Debian package, unpacked into a scratch root"
(cd "$build" && rm -rf package && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/*.deb)
info=$(dpkg-deb -I "$deb")
grep -q 'Depends:.*libqt6widgets6' <<<"$info" || fail "the package names no Qt dependency"
dpkg-deb -x "$deb" "$scratch/root"
run_installed "$scratch/root/usr"
lintian --fail-on error "$deb"
echo "check_install: $(basename "$deb") installs and runs"
