#!/usr/bin/env bash
# Builds k4ctl.exe for 64-bit Windows (mingw-w64, static, Release) and packs it as
# OUTPUT_DIR/k4ctl-<version>-windows-x64.zip with README-windows.txt and the license notices of
# what the program contains, taken from the Debian packages it was built with.
#   scripts/package-windows.sh [OUTPUT_DIR]          (default: build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++-mingw-w64-x86-64-posix zip

out=${1:-build-package}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(sed -n 's/^project(k4tool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=k4ctl-$version-windows-x64

cmake -S . -B build-win-release -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DK4_BUILD_TESTS=OFF -DK4_WERROR=ON >/dev/null
cmake --build build-win-release --target k4ctl -j "$(nproc)"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/licenses"
x86_64-w64-mingw32-strip -o "$stage/$name/k4ctl.exe" build-win-release/ctl/k4ctl.exe
sed 's/$/\r/' packaging/windows/README-windows.txt >"$stage/$name/README-windows.txt"
notice() {  # Debian package, file name in the zip
    sed 's/$/\r/' "/usr/share/doc/$1/copyright" >"$stage/$name/licenses/$2"
}
notice libcli11-dev CLI11.txt
notice nlohmann-json3-dev nlohmann-json.txt
notice gcc-mingw-w64-x86-64-posix-runtime gcc-runtime.txt
notice mingw-w64-x86-64-dev mingw-w64.txt
rm -f "$out/$name.zip"
(cd "$stage" && zip -qr "$out/$name.zip" "$name")
echo "package-windows.sh: $out/$name.zip"
