#!/usr/bin/env bash
# Starts k4tool (built by ./run). Unless a plugged-in serial adapter (USB, ACM, AMA, rfcomm) or
# a virtual port is present, a simulated module (k4sim) is started first as a virtual COM port,
# with users 1 and 2 stored and user 1's finger on its sensor, and stopped when the tool exits.
# The tool starts with the simulator's port selected (--port COM<n>); built-in UARTs (ttyS*)
# stay in the list either way. From another terminal, "build/sim/k4sim ctl COM<n> LINE..."
# drives the running simulator (finger 2, finger none, fault hangup, help...).
#   K4TOOL_SIM=1 always starts the simulator, K4TOOL_SIM=0 never does.
#   K4SIM_LOG=<file> keeps the simulator's frame log (it runs with --log then).
#   K4_BUILD_DIR=<dir> takes the programs from another build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${K4_BUILD_DIR:-build}
tool=$build/console/k4tool
sim=$build/sim/k4sim

if [ ! -x "$tool" ]; then
    echo "start.sh: $tool is not built; run ./run" >&2
    exit 1
fi

want_sim=${K4TOOL_SIM:-auto}
if [ "$want_sim" = auto ]; then
    want_sim=1
    # The whole list is read before it is searched: grep -q would stop reading at the first hit,
    # and the lister, killed by SIGPIPE, would fail the pipeline.
    ports=$("$tool" --list-ports)
    if grep -Eq '/dev/(ttyUSB|ttyACM|ttyAMA|rfcomm)|virtual$' <<<"$ports"; then
        want_sim=0
    fi
fi

sim_pid=
sim_out=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    if [ -n "$sim_out" ]; then rm -f "$sim_out"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$want_sim" = 1 ]; then
    if [ ! -x "$sim" ]; then
        echo "start.sh: no serial port found and $sim is not built" >&2
        exit 1
    fi
    sim_out=$(mktemp)
    # Ready to use at once: two users (roles 1 and 2), user 1's finger on the sensor, and the
    # enrollment mode the window starts with.
    sim_args=(--user 1:1 --user 2:2 --finger 1 --mode 1CNR)
    sim_err=/dev/null
    if [ -n "${K4SIM_LOG:-}" ]; then
        sim_args+=(--log)
        sim_err=$K4SIM_LOG
    fi
    "$sim" "${sim_args[@]}" </dev/null >"$sim_out" 2>>"$sim_err" &
    sim_pid=$!
    # Its first line is "COM<n> <device> <link>"; wait (up to 10 s) until the link is there.
    com= dev= link=
    for _ in $(seq 100); do
        read -r com dev link <"$sim_out" || true
        if [ -n "$link" ] && [ -e "$link" ]; then break; fi
        if ! kill -0 "$sim_pid" 2>/dev/null; then
            echo "start.sh: k4sim ended before it registered a port" >&2
            exit 1
        fi
        sleep 0.1
    done
    if [ -z "$link" ] || [ ! -e "$link" ]; then
        echo "start.sh: k4sim registered no port within 10 s" >&2
        exit 1
    fi
    echo "A simulated module (k4sim) is on $com ($dev), users 1 and 2 stored, user 1's finger"
    echo "on its sensor. Drive it from another terminal, e.g.:"
    echo "    $sim ctl $com finger 2       (finger none, finger unknown, lift)"
    echo "    $sim ctl $com fault hangup   ($sim ctl $com help lists the lines)"
fi

tool_args=()
if [ "$want_sim" = 1 ]; then
    given_port=0
    for a in "$@"; do
        case $a in --port | --port=*) given_port=1 ;; esac
    done
    if [ "$given_port" = 0 ]; then tool_args+=(--port "$com"); fi
fi

status=0
"$tool" "${tool_args[@]}" "$@" || status=$?
exit "$status"
