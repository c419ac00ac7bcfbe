#!/usr/bin/env bash
# The Windows build's tests under Wine; run by in_namespace.sh (which makes Wine safe here):
# the unit tests as .exe, then k4ctl.exe against k4sim, whose pseudo-terminals are mapped to
# COM7 to COM10 through HKLM\Software\Wine\Ports.
#   ctl_under_wine.sh <Windows build dir> <plain build dir>
set -euo pipefail
# Wine's COM1 is /dev/ttyS0, this machine's console: nothing of Wine runs outside the private
# mount namespace (unshare -m) in which in_namespace.sh covers every /dev/ttyS*.
null_id=$(stat -c '%t:%T' /dev/null)
for tty in /dev/ttyS*; do
    if [ -e "$tty" ] && [ "$(stat -c '%t:%T' "$tty")" != "$null_id" ]; then
        echo "ctl_under_wine.sh: $tty is not covered; run it through in_namespace.sh" >&2
        exit 2
    fi
done
win=$1
plain=$2
ctl=$win/ctl/k4ctl.exe
sim=$plain/sim/k4sim
work=$(mktemp -d)
failed=0

echo "-- unit tests (.exe)"
for t in base protocol download windows; do
    if out=$(wine "$win/${t}_tests.exe" --gtest_brief=1 2>&1); then
        echo "ok   ${t}_tests: $(grep -o '[0-9]* tests\? from' <<<"$out" | head -1 | cut -d' ' -f1) tests"
    else
        echo "FAIL ${t}_tests"
        echo "$out" | tail -30
        failed=1
    fi
done

# The simulator: three modules at 115,200 baud that lose what comes at another rate.
export XDG_RUNTIME_DIR=$work
coproc SIM { exec "$sim" --count 3 --com 7 --strict-baud --user 1:1 --user 2:2 --finger 1 \
    2>"$work/sim.log"; }
sim_pid=$SIM_PID
cleanup() {
    kill "$sim_pid" "$fast_pid" 2>/dev/null || true
    wait "$sim_pid" "$fast_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# And one at 921,600 baud.
"$sim" --com 10 --baud 8 --strict-baud --user 1:1 </dev/null >"$work/fast.out" \
    2>"$work/fast.log" &
fast_pid=$!
for n in 7 8 9 10; do
    if [ "$n" = 10 ]; then
        for _ in $(seq 100); do [ -s "$work/fast.out" ] && break; sleep 0.1; done
        read -r line <"$work/fast.out"
    else
        read -r line <&"${SIM[0]}"
    fi
    set -- $line
    wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null 2>&1
done
# The port map is read when the prefix's services start (wineboot is tried twice: starting a
# prefix fails inside Wine now and then, as in in_namespace.sh).
wineserver -k >>"$WINEPREFIX.server.log" 2>&1 || true
wineserver -w
wineserver -p >>"$WINEPREFIX.server.log" 2>&1
wineboot >>"$WINEPREFIX.server.log" 2>&1 || wineboot >>"$WINEPREFIX.server.log" 2>&1

# check <expected status> <what> <k4ctl arguments...>: the output is in $work/out.
check() {
    local want=$1 what=$2
    shift 2
    local rc=0
    wine "$ctl" "$@" >"$work/out" 2>&1 || rc=$?
    if [ "$rc" = "$want" ]; then
        echo "ok   $what (exit $rc)"
    else
        echo "FAIL $what: exit $rc, expected $want"
        sed 's/^/     /' "$work/out"
        failed=1
    fi
}
# says <text>: the latest output holds the text.
says() {
    if ! grep -qF -- "$1" "$work/out"; then
        echo "FAIL the output lacks '$1':"
        sed 's/^/     /' "$work/out"
        failed=1
    fi
}
control() { "$sim" ctl "$@" >/dev/null; }

echo "-- k4ctl.exe against k4sim"
check 0 "ports lists the mapped port" ports
says 'COM7 '
says '\\.\COM9'
check 64 "a /dev path is a usage error" --port /dev/ttyUSB0 count
says "on Windows a port is named by its COM number alone"
check 64 "serial:<number> is a usage error" --port serial:A1 count
check 69 "a port that is not there" --port COM42 count
check 0 "count" --port COM7 count
says "users: 2"
check 0 "info" --port COM7 info
says "K4SIM V1.0"

# Windows paths: CLI11 takes an argument that starts with '/' for an option there.
head -c 300000 /dev/urandom >"$work/prog.bin"
check 0 "a download with verify" --port COM7 download "$(winepath -w "$work/prog.bin")"
says "verify ok, reset ok"
check 0 "the module answers after the reset" --port COM7 count

control COM7 result 0x12
check 65 "a refused reply" --port COM7 count
control COM7 fault drop
check 76 "a dropped reply" --port COM7 count --timeout 1
control COM7 fault drop
check 0 "a retry opens the port again" --port COM7 --retry 1 --retry-delay 0.1 count --timeout 1
says "attempt 2 of 2"
says "users: 2"

check 74 "256,000 baud is refused before the module is told" --port COM7 baud 256000
says "the module was not told"
check 0 "... and the module still answers at 115,200" --port COM7 count

check 0 "a baud change to 230,400" --port COM8 baud 230400
check 0 "... the module answers at 230,400" --port COM8 --baud 230400 count
check 76 "... and no longer at 115,200" --port COM8 count --timeout 1
check 0 "... and back to 115,200" --port COM8 --baud 230400 baud 115200
check 0 "921,600 baud against a module that answers only at that rate" \
    --port COM10 --baud 921600 count
check 76 "... which does not answer at 115,200" --port COM10 count --timeout 1

# download_in_background: a long download on COM9 ($download, its output in dl.out), once it
# has the port.
head -c 3900000 /dev/urandom >"$work/big.bin"
download_in_background() {
    wine "$ctl" -v --port COM9 download "$(winepath -w "$work/big.bin")" >"$work/dl.out" 2>&1 &
    download=$!
    for _ in $(seq 300); do
        grep -q "opened COM9" "$work/dl.out" && break
        kill -0 "$download" 2>/dev/null || break
        sleep 0.1
    done
    sleep 1
}

# Ctrl-C in the middle of a download: the stop state is said, the port is free at once.
download_in_background
check 75 "a port another program has open is busy" --port COM9 count
says "busy, another program has it open"
check 0 "--help lists the exit statuses of Windows" --help
says "75  the port is busy: another program has it open"
if grep -q '^  77 ' "$work/out"; then
    echo "FAIL --help lists 77, which Windows never gives"
    failed=1
fi
kill -INT "$download"  # wine execs the program in its own process
rc=0
wait "$download" || rc=$?
cp "$work/dl.out" "$work/out"
if [ "$rc" = 130 ]; then echo "ok   Ctrl-C in a download (exit 130)"; else
    echo "FAIL Ctrl-C in a download: exit $rc, expected 130"
    sed 's/^/     /' "$work/out"
    failed=1
fi
says "interrupted after"
check 0 "... and the port is free at once" --port COM9 count

# A run killed outright leaves the port free as well: the system closes what it held.
download_in_background
kill -KILL "$download"
wait "$download" || true
check 0 "a killed run leaves the port free" --port COM9 count

control COM8 fault hangup
check 74 "a hang-up" --port COM8 count

if [ "$failed" != 0 ]; then
    echo "the simulator's log:"
    tail -20 "$work/sim.log"
    exit 1
fi
echo "Wine stage: every test passed"
