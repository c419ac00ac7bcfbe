#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, in build-bench) and prints their figures: the receive
# path, a data reply echoed in the log, the download loop (beside the same download written by
# hand, scripts/download_by_hand.py, as the reference, and k4floor: the least one thread and two
# threads handing over can cost), the tool's memory and its start-up.
# The figures are printed, never judged; docs/BENCHMARKS.md keeps a set of them.
#   RUNS=<n>        repetitions of the receive and data benches (default 5)
#   DL_RUNS=<n>     downloads (default 3); MEM_RUNS=<n> memory runs (default 3)
#   START_RUNS=<n>  start-ups timed (default 10)
#   K4_BUILD_DIR=<dir> another build folder (default build-bench)
# k4bench starts the simulated module (k4sim) itself, as a separate process, and ends it (quit,
# then SIGKILL after 3 s; it also dies with k4bench). Temporary files go to a folder of this
# script's own, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${K4_BUILD_DIR:-build-bench}
runs=${RUNS:-5}
dl_runs=${DL_RUNS:-3}
mem_runs=${MEM_RUNS:-3}
start_runs=${START_RUNS:-10}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DK4_BUILD_GUI=ON \
    -DK4_BUILD_BENCH=ON -DK4_SANITIZE= -DK4_WERROR=ON >/dev/null
cmake --build "$build" --target k4bench k4floor k4tool k4sim_program

tmp=$(mktemp -d "${TMPDIR:-/tmp}/k4bench-run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"
export XDG_RUNTIME_DIR="$tmp"
export QT_QPA_PLATFORM=offscreen

bench="$build/bench/k4bench"
tool="$build/console/k4tool"

echo "== machine"
echo "cpus: $(nproc); $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); kernel $(uname -r)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "command: RUNS=$runs DL_RUNS=$dl_runs MEM_RUNS=$mem_runs START_RUNS=$start_runs scripts/bench.sh"
echo

echo "== 1. receive path"
"$bench" receive --runs "$runs"
echo
echo "== 2. data reply with a refresh per byte"
"$bench" data --runs "$runs"
echo
echo "== 3. download loop"
"$bench" download --runs "$dl_runs"
if command -v taskset >/dev/null; then
    echo "-- the same with the tool and the module on one CPU (no cross-CPU wake-ups)"
    taskset -c 0 "$bench" download --runs "$dl_runs"
fi
echo "-- the reference: the same download written by hand (one process, non-blocking port, select)"
python3 scripts/download_by_hand.py "$build/sim/k4sim" "$dl_runs"
echo "-- the least a request/reply loop costs: one thread, and two handing over (k4floor, no Qt)"
"$build/bench/k4floor" --benchmark_repetitions="$dl_runs" --benchmark_report_aggregates_only=true
echo
echo "== 4. memory (a fresh process each run)"
for i in $(seq "$mem_runs"); do
    echo "-- run $i"
    "$bench" memory
done
echo

echo "== 5. start-up: exec to the window first painted (K4TOOL_EXIT_WHEN_SHOWN=1)"
K4TOOL_EXIT_WHEN_SHOWN=1 "$tool" >/dev/null 2>&1  # warm-up, not counted
times=()
for i in $(seq "$start_runs"); do
    echo "-" >"$tmp/rss"
    t0=$(date +%s%N)
    if [ -x /usr/bin/time ]; then
        K4TOOL_EXIT_WHEN_SHOWN=1 /usr/bin/time -f '%M' -o "$tmp/rss" "$tool" >/dev/null 2>&1
    else
        K4TOOL_EXIT_WHEN_SHOWN=1 "$tool" >/dev/null 2>&1
    fi
    t1=$(date +%s%N)
    ms=$(((t1 - t0) / 1000))
    times+=("$ms")
    printf '  run %d: %d.%03d ms, peak resident %s kB\n' "$i" $((ms / 1000)) $((ms % 1000)) \
        "$(cat "$tmp/rss")"
done
printf '%s\n' "${times[@]}" | sort -n | awk '
    { v[NR] = $1 }
    END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "  start-up                           median %.1f  (min %.1f, max %.1f) ms\n",
               m / 1000, v[1] / 1000, v[NR] / 1000
    }'
