#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need, when they are missing;
# with arguments, those packages too (a stage of ./test names its own).
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev nlohmann-json3-dev
    fonts-wqy-microhei
    clang libclang-rt-14-dev clang-format
    imagemagick xvfb xauth
    build-essential debhelper dpkg-dev file fakeroot lintian librsvg2-bin
    desktop-file-utils appstream man-db bash-completion
    qemu-system-x86 python3 ccache
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || status=
    if [ "$status" != "install ok installed" ]; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
