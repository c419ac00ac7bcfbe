#!/usr/bin/env bash
# ./test's Windows stage: installs mingw-w64 and Wine, cross-builds k4ctl.exe and the unit
# tests (build-win), and runs them under Wine against k4sim from the plain build, every Wine
# process in a private mount namespace with /dev/ttyS* covered (in_namespace.sh) and a
# throwaway prefix. K4_SKIP_WINE=1 skips it, the install included.
#   tests/wine/wine_stage.sh <plain build dir>
set -euo pipefail
cd "$(dirname "$0")/../.."
plain=$(realpath "${1:?usage: wine_stage.sh <plain build dir>}")
if [ "${K4_SKIP_WINE:-0}" = 1 ]; then
    echo "skipped (K4_SKIP_WINE=1)"
    exit 0
fi
started=$(date +%s)
scripts/deps.sh g++-mingw-w64-x86-64-posix wine wine64

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK4_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build build-win -j "$(nproc)"
x86_64-w64-mingw32-objdump -p build-win/ctl/k4ctl.exe | awk '/DLL Name:/ {print $3}' |
    while read -r dll; do
        case "${dll,,}" in
            kernel32.dll | advapi32.dll | msvcrt.dll | setupapi.dll | user32.dll | ws2_32.dll) ;;
            *) echo "k4ctl.exe imports $dll, which Windows does not have" >&2; exit 1 ;;
        esac
    done

prefix=$(mktemp -d /tmp/k4wine.XXXXXX)
trap 'rm -rf "$prefix" "$prefix.server.log"' EXIT
rc=0
WINEPREFIX=$prefix unshare -m --propagation private tests/wine/in_namespace.sh \
    tests/wine/ctl_under_wine.sh build-win "$plain" || rc=$?
if [ "$rc" != 0 ]; then
    echo "the wineserver's log:"
    tail -20 "$prefix.server.log" || true
    exit "$rc"
fi
echo "Wine stage: $(($(date +%s) - started)) s"
