#!/usr/bin/env bash
# Installs a build into a scratch prefix and runs the installed programs from there: k4ctl
# --version, k4sim --help and the window once on the offscreen platform; checks the desktop
# entry, the AppStream data, the icons, the manual pages and the bash completions. Then builds
# the Debian packages the Debian way (scripts/package.sh: dpkg-buildpackage, lintian), unpacks
# them into a scratch root and checks them the same way, and what the packages say of
# themselves: dependencies, copyright, file dates.
#   check_install.sh BUILD_DIR [PACKAGE_DIR]
# The packages are built in PACKAGE_DIR when it is given (and kept), else in the scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
app=com.velmora.k4tool

fail() { echo "check_install: $*" >&2; exit 1; }

# Each output is captured whole before it is searched: a grep -q that stops reading early kills
# the writer with SIGPIPE, and under pipefail the check then fails at random.
run_installed() {  # root of the installed tree (its bin/ and share/), suffix of the manual pages
    local root=$1 man=$2 out f
    for f in bin/k4tool bin/k4ctl bin/k4sim share/man/man1/k4tool.1$man share/man/man1/k4ctl.1$man \
        share/man/man1/k4sim.1$man share/applications/$app.desktop share/metainfo/$app.metainfo.xml \
        share/icons/hicolor/scalable/apps/$app.svg share/icons/hicolor/48x48/apps/$app.png \
        share/bash-completion/completions/k4ctl share/bash-completion/completions/k4sim \
        share/bash-completion/completions/k4tool; do
        [ -e "$root/$f" ] || fail "$root/$f is not installed"
    done
    out=$("$root/bin/k4ctl" --version) || fail "k4ctl --version failed"
    grep -Eq '^k4ctl [0-9]+\.[0-9]+' <<<"$out" || fail "k4ctl --version printed: $out"
    out=$("$root/bin/k4sim" --help) || fail "k4sim --help failed"
    grep -q '^Usage: k4sim' <<<"$out" || fail "k4sim --help names no usage"
    QT_QPA_PLATFORM=offscreen K4TOOL_EXIT_WHEN_SHOWN=1 timeout 60 "$root/bin/k4tool" ||
        fail "the installed window did not start"
    for f in k4tool k4ctl k4sim; do
        # groff's warnings go to stderr; the page itself may well speak of warnings.
        errors=$(mktemp)
        out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/share/man/man1/$f.1$man" \
            2>"$errors") || fail "man $f failed: $(cat "$errors")"
        grep -q '^EXAMPLES' <<<"$out" || fail "man $f shows no EXAMPLES: $out"
        [ ! -s "$errors" ] || fail "man $f warns: $(cat "$errors")"
        rm -f "$errors"
    done
    # The icon for menus that want a bitmap: a 48x48 PNG.
    out=$(file -b "$root/share/icons/hicolor/48x48/apps/$app.png")
    grep -q '^PNG image data, 48 x 48,' <<<"$out" || fail "the 48x48 icon is $out"
    desktop-file-validate "$root/share/applications/$app.desktop" || fail "the desktop entry is not valid"
    appstreamcli validate --no-net --pedantic "$root/share/metainfo/$app.metainfo.xml" ||
        fail "the AppStream data does not pass the pedantic validation"
    # The completions, run as Tab runs them with bash-completion's helpers, against the
    # installed programs.
    "$here/check_completions.sh" "$build" "$root" || fail "the installed bash completions fail"
}

# The AppStream data beyond what the validator asks: a screenshot, a developer, and a release
# with notes for every version of the changelog, the newest being this build's.
metainfo=$(cat "$src/packaging/$app.metainfo.xml")
grep -Eq '<screenshot type="default">' <<<"$metainfo" &&
    grep -Eq '<image type="source"[^>]*>https://[^<]+\.png</image>' <<<"$metainfo" ||
    fail "the AppStream data has no screenshot"
grep -Eq '<developer_name>[^<]+</developer_name>' <<<"$metainfo" || fail "the AppStream data names no developer"
versions=$(cd "$src" && dpkg-parsechangelog --all -S Version | sed 's/-[^-]*$//' | sort -uV)
for v in $versions; do
    release=$(awk -v v="$v" 'index($0, "<release version=\"" v "\"") { on = 1 } on { print } on && /<\/release>/ { exit }' <<<"$metainfo")
    grep -q '<description>' <<<"$release" || fail "the AppStream data has no release notes of $v"
done
project=$(sed -nE 's/^project\(k4tool VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")
newest=$(grep -oE '<release version="[^"]+"' <<<"$metainfo" | head -1 | cut -d'"' -f2)
[ "$newest" = "$project" ] || fail "the newest AppStream release is $newest, the project's $project"
[ "$(cd "$src" && dpkg-parsechangelog -S Version | sed 's/-[^-]*$//')" = "$project" ] ||
    fail "debian/changelog is not of the project's version $project"

echo "-- cmake --install into a scratch prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
run_installed "$scratch/prefix" ""

echo "-- the Debian packages (dpkg-buildpackage), unpacked into a scratch root"
debs=$(realpath -m "${2:-$scratch/debs}")
# The package's compile goes through ccache too, as ./test's builds do. debhelper gives the build
# a HOME of its own, so the cache folder is named here. The source copy's random folder appears
# only in the path prefix map, which maps it to "." and so leaves the objects alone: that option
# stays out of the hash, and the packages are the same byte for byte with the cache or without.
cached=()
if command -v ccache >/dev/null; then
    cached=(CCACHE_DIR="$(ccache -k cache_dir)" CCACHE_BASEDIR="$debs" CCACHE_NOHASHDIR=1
        "CCACHE_IGNOREOPTIONS=-ffile-prefix-map=*"
        CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
env "${cached[@]}" K4_DEPS_CHECKED=1 "$src/scripts/package.sh" "$debs"
tool_deb=$(ls "$debs"/k4tool_*.deb)
ctl_deb=$(ls "$debs"/k4ctl_*.deb)
version=$(cd "$src" && dpkg-parsechangelog -S Version)
[[ $version == *-* ]] || fail "the package version $version has no Debian revision"
depends=$(dpkg-deb -f "$tool_deb" Depends)
grep -q 'libqt6widgets6' <<<"$depends" || fail "k4tool names no Qt dependency: $depends"
grep -Fq "k4ctl (= $version)" <<<"$depends" || fail "k4tool does not depend on k4ctl $version: $depends"
depends=$(dpkg-deb -f "$ctl_deb" Depends)
! grep -qi 'qt' <<<"$depends" || fail "k4ctl needs Qt: $depends"
contents=$(dpkg-deb -c "$ctl_deb")
grep -q '/usr/bin/k4ctl$' <<<"$contents" && grep -q '/usr/bin/k4sim$' <<<"$contents" &&
    ! grep -q '/usr/bin/k4tool$' <<<"$contents" || fail "k4ctl holds other programs: $contents"
# Every file of a package dated as the changelog's last entry (SOURCE_DATE_EPOCH).
epoch=$(cd "$src" && dpkg-parsechangelog -S Timestamp)
for deb in "$tool_deb" "$ctl_deb"; do
    dates=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{print $4 " " $5}' | sort -u)
    [ "$dates" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] ||
        fail "$(basename "$deb") has files of other dates than the changelog's: $dates"
    dpkg-deb -x "$deb" "$scratch/root"
done
run_installed "$scratch/root/usr" ".gz"
# The notices of what k4ctl compiles in, as the libraries' Debian packages give them.
# The text of a stand-alone license paragraph of a copyright file (one that starts a paragraph).
license_text() {
    awk -v l="License: $1" 'start && $0 == l { on = 1; next } on && /^[^ ]/ { exit } on { print } { start = ($0 == "") }
        BEGIN { start = 1 }'
}
for pkg in k4tool k4ctl; do
    copyright=$(cat "$scratch/root/usr/share/doc/$pkg/copyright")
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' <<<"$copyright" ||
        fail "the copyright of $pkg is not in the machine-readable format"
    for lib in libcli11-dev:BSD-3-clause nlohmann-json3-dev:Expat; do
        theirs=$(license_text "${lib#*:}" <"/usr/share/doc/${lib%%:*}/copyright" | sed 's/ *$//')
        ours=$(license_text "${lib#*:}" <<<"$copyright")
        [ -n "$theirs" ] && [ "$ours" = "$theirs" ] ||
            fail "the copyright of $pkg lacks ${lib%%:*}'s ${lib#*:} license text"
    done
    grep -q 'Niels Lohmann' <<<"$copyright" && grep -q 'University of Cincinnati' <<<"$copyright" ||
        fail "the copyright of $pkg names not the holders of CLI11 and nlohmann-json"
done
echo "check_install: $(basename "$tool_deb") and $(basename "$ctl_deb") install and run"
