#!/usr/bin/env bash
# Renders the main window to docs/screenshot.png (or the file given) on the offscreen platform:
# a simulated module is started as a virtual COM port, the window selects it (--port) and
# presses "Open", and the picture is taken once the logs show the module's answer.
#   K4_BUILD_DIR=<dir> uses (and builds) another build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${K4_BUILD_DIR:-build}
out=${1:-docs/screenshot.png}

if [ ! -x "$build/console/k4tool" ] || [ ! -x "$build/sim/k4sim" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target k4tool k4sim_program
fi

sim_out=$(mktemp)
"$build/sim/k4sim" </dev/null >"$sim_out" 2>/dev/null &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -f "$sim_out"' EXIT

com= dev= link=
for _ in $(seq 100); do
    read -r com dev link <"$sim_out" || true
    if [ -n "$link" ] && [ -e "$link" ]; then break; fi
    kill -0 "$sim_pid" 2>/dev/null || { echo "screenshot.sh: k4sim ended early" >&2; exit 1; }
    sleep 0.1
done
if [ -z "$link" ] || [ ! -e "$link" ]; then
    echo "screenshot.sh: k4sim registered no port within 10 s" >&2
    exit 1
fi

mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=offscreen K4TOOL_SCREENSHOT="$out" K4TOOL_SCREENSHOT_OPEN=1 \
    timeout 60 "$build/console/k4tool" --port "$com"
echo "Wrote $out"
