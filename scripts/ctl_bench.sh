#!/usr/bin/env bash
# k4ctl's many-port download, measured: 1, 8 and 32 simultaneous downloads of a 1 MiB program to
# simulated modules paced at 921,600 baud both ways (each a k4sim process of its own, so k4ctl's
# figures hold none of the modules' work). Prints, per port count: wall time, against one port
# and against the wire time of the download; k4ctl's CPU (user + system) per packet, against
# the same download written by hand (scripts/download_by_hand.py, paced alike, one port); its
# peak resident memory and that per port; and the load average before and after. Judges nothing.
#   RUNS=<n>           runs of each port count (default 3); the medians are printed
#   PORTS="1 8 32"     the port counts
#   SIZE=<bytes>       file size (default 1048576)
#   K4_BUILD_DIR=<dir> build folder (default build-bench)
#   NO_BUILD=1         take the programs as they are in that folder
set -euo pipefail
cd "$(dirname "$0")/.."
build=${K4_BUILD_DIR:-build-bench}
runs=${RUNS:-3}
counts=${PORTS:-"1 8 32"}
size=${SIZE:-1048576}

if [ -z "${NO_BUILD:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK4_BUILD_BENCH=ON \
        -DK4_SANITIZE= >/dev/null
    cmake --build "$build" --target k4ctl k4sim_program >/dev/null
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/k4ctl-bench.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$tmp"
mkdir -p "$tmp/k4tool/ports"
ctl="$build/ctl/k4ctl"
sim="$build/sim/k4sim"

head -c "$size" /dev/urandom >"$tmp/prog.bin"
packets=$(( (size / 120) + 1 ))

echo "== machine"
echo "cpus: $(nproc); $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); kernel $(uname -r)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# The wire time: the download frame, per packet the packet (121 bytes) and its request (8), the
# complete mark, the verify frame and its reply (19), the reset frame and its reply.
wire=$(echo "(8 + $packets * 129 + 8 + 8 + 19 + 8 + 8) * 10 / 921600" | bc -l)
echo "file: $size bytes, $packets packets; modules paced at 921600 baud (code 8) both ways"
printf "wire time of one download: %.2f s\n" "$wire"
echo

# The simulators, COM61 upwards, for the whole run.
max=0
for n in $counts; do (( n > max )) && max=$n; done
for i in $(seq 1 "$max"); do
    com=$((60 + i))
    mkfifo "$tmp/in$i"
    "$sim" --com "$com" --pace --baud 8 <"$tmp/in$i" >"$tmp/sim$i.out" 2>"$tmp/sim$i.err" &
    pids+=("$!")
    exec {fd}>"$tmp/in$i"  # keeps the simulator's standard input open
done
for i in $(seq 1 "$max"); do
    for _ in $(seq 1 100); do [ -s "$tmp/sim$i.out" ] && break; sleep 0.05; done
done

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf "%-6s %10s %8s %8s %14s %14s %12s %12s\n" ports wall_s x_one x_wire cpu_us/packet \
    cpu_s/port rss_MB rss_MB/port
one=""
for n in $counts; do
    args=()
    for i in $(seq 1 "$n"); do args+=(--port "COM$((60 + i))"); done
    walls=() cpus=() rsss=()
    for r in $(seq 1 "$runs"); do
        /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" \
            "$ctl" "${args[@]}" --baud 921600 --timeout 5 -q download "$tmp/prog.bin" \
            >"$tmp/out" 2>&1 || { echo "k4ctl failed:"; cat "$tmp/out"; exit 1; }
        read -r wall user sys rss <"$tmp/time"
        walls+=("$wall")
        cpus+=("$(echo "$user + $sys" | bc -l)")
        rsss+=("$rss")
    done
    wall=$(printf "%s\n" "${walls[@]}" | median)
    cpu=$(printf "%s\n" "${cpus[@]}" | median)
    rss=$(printf "%s\n" "${rsss[@]}" | median)
    [ -z "$one" ] && one=$wall
    printf "%-6s %10.2f %8.3f %8.3f %14.1f %14.3f %12.1f %12.2f\n" "$n" "$wall" \
        "$(echo "$wall / $one" | bc -l)" "$(echo "$wall / $wire" | bc -l)" \
        "$(echo "$cpu * 1000000 / ($packets * $n)" | bc -l)" \
        "$(echo "$cpu / $n" | bc -l)" "$(echo "$rss / 1024" | bc -l)" \
        "$(echo "$rss / 1024 / $n" | bc -l)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "wire time of one packet and its request: 129 bytes x 10 bits / 921600 = 1400 us"
echo "== the same download written by hand (one port, paced alike; verify, no reset)"
SIZE=$size PACE=1 python3 scripts/download_by_hand.py "$sim" "$runs" | tail -2
