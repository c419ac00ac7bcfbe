#!/usr/bin/env bash
# Builds the Debian packages k4tool (the window) and k4ctl (k4ctl and k4sim) the Debian way:
# dpkg-buildpackage and debhelper with the distribution's flags and hardening, from a copy of the
# source tree as a clean clone has it, without the tests. Checks them with lintian: no error or
# warning, and none of its pedantic hardening tags.
#   scripts/package.sh [OUTPUT_DIR]          (default: build-package)
# The packages land in OUTPUT_DIR; install them with
#   sudo apt install ./build-package/k4tool_*.deb ./build-package/k4ctl_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${K4_DEPS_CHECKED:-}" = 1 ] || scripts/deps.sh

out=${1:-build-package}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(dpkg-parsechangelog -S Version)
src=$out/k4tool-${version%-*}
mkdir "$src"

# The files git tracks (and new ones it does not ignore): no build folder comes along.
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    { echo "package.sh: run it in a git clone of the project" >&2; exit 1; }
files=()
while IFS= read -r -d '' f; do
    if [ -e "$f" ] || [ -L "$f" ]; then files+=("$f"); fi
done < <(git ls-files -z --cached --others --exclude-standard)
cp -P --parents -t "$src" "${files[@]}"

echo "package.sh: dpkg-buildpackage in $src (log: $out/build.log)"
if ! (cd "$src" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$out/build.log" 2>&1; then
    tail -60 "$out/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed" >&2
    exit 1
fi
rm -rf "$src"

changes=$(ls "$out"/k4tool_*.changes)
# Captured whole, then searched: a grep that stops reading early would kill lintian.
report=$(lintian --pedantic --fail-on error,warning --tag-display-limit 0 "$changes" 2>&1) ||
    { echo "$report" >&2; echo "package.sh: lintian reports errors or warnings" >&2; exit 1; }
[ -z "$report" ] || echo "$report"
hardening=$(grep -E ' hardening-' <<<"$report" || true)
[ -z "$hardening" ] || { echo "package.sh: the programs lack hardening" >&2; exit 1; }
echo "package.sh: built and checked:" "$out"/*.deb
