#!/usr/bin/env bash
# Builds the Debian package of k4tool, k4ctl and k4sim from the project's install rules and checks
# it with lintian. The package lands in build-package/package/.
#   Install it with:  sudo apt install ./build-package/package/k4tool_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DK4_BUILD_TESTS=OFF \
    -DK4_BUILD_BENCH=OFF >/dev/null
cmake --build build-package -j "$(nproc)"
rm -f build-package/package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls build-package/package/*.deb)
lintian --fail-on error --no-tag-display-limit "$deb"
echo "Built $deb"
