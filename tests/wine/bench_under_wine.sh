#!/usr/bin/env bash
# k4ctl.exe's CPU per download packet under Wine, beside the Linux k4ctl's on the same download:
# a 1 MiB program to k4sim paced at 921,600 baud, RUNS times each; prints user + system time
# per packet of the k4ctl process (and of the wineserver, which Wine's calls go through).
# Judges nothing. Run it as the Wine stage runs its tests:
#   WINEPREFIX=$(mktemp -d) unshare -m --propagation private tests/wine/in_namespace.sh \
#       tests/wine/bench_under_wine.sh build-win build
set -euo pipefail
win=$1
plain=$2
runs=${RUNS:-3}
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work
"$plain/sim/k4sim" --com 7 --pace --baud 8 </dev/null >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
read -r com dev _ <"$work/sim.out"
wine reg add 'HKLM\Software\Wine\Ports' /v "$com" /d "$dev" /f >/dev/null 2>&1
wineserver -k >>"$WINEPREFIX.server.log" 2>&1 || true
wineserver -w
wineserver -p >>"$WINEPREFIX.server.log" 2>&1
wineboot >>"$WINEPREFIX.server.log" 2>&1

size=1048576
packets=$((size / 120 + 1))
head -c "$size" /dev/urandom >"$work/prog.bin"
ticks=$(getconf CLK_TCK)
server_cpu() {  # the wineserver's user + system ticks
    awk '{print $14 + $15}' "/proc/$(pgrep -n wineserver)/stat"
}
echo "file: $size bytes, $packets packets, k4sim paced at 921600 baud"
for i in $(seq "$runs"); do
    s0=$(server_cpu)
    /usr/bin/time -f "%e %U %S" -o "$work/t" wine "$win/ctl/k4ctl.exe" --port "$com" \
        --baud 921600 download "$(winepath -w "$work/prog.bin")" >/dev/null
    s1=$(server_cpu)
    read -r wall user sys <"$work/t"
    awk -v w="$wall" -v u="$user" -v s="$sys" -v p="$packets" -v sv="$((s1 - s0))" -v t="$ticks" \
        'BEGIN { printf "k4ctl.exe under Wine: %.2f s, CPU %.1f us/packet, wineserver %.1f us/packet\n",
                 w, (u + s) * 1e6 / p, sv / t * 1e6 / p }'
    /usr/bin/time -f "%e %U %S" -o "$work/t" "$plain/ctl/k4ctl" --port "$com" --baud 921600 \
        download "$work/prog.bin" >/dev/null
    read -r wall user sys <"$work/t"
    awk -v w="$wall" -v u="$user" -v s="$sys" -v p="$packets" \
        'BEGIN { printf "k4ctl on Linux:       %.2f s, CPU %.1f us/packet\n", w, (u + s) * 1e6 / p }'
done
