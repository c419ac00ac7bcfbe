#!/bin/sh
# k4ctl on the real drivers, inside the test machine (tests/vm/run_vm.sh): a 16550 (ttyS1) and
# an FTDI adapter (ttyUSB0), each wired to a k4sim module (users 1 and 2, user 1's finger on
# the sensor, 240 x 240 images, replies paced at the line rate).
. "$(dirname "$0")/guest_lib.sh"
ctl=$K4_BUILD/ctl/k4ctl
latency=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer
out=/tmp/out
mkdir -p /tmp/work

head -c 65536 /dev/urandom >/tmp/work/app.bin
head -c 1048576 /dev/urandom >/tmp/work/big.bin

# Every command on both drivers.
for dev in $K4_VM_UART $K4_VM_USB; do
    name=${dev#/dev/}
    rc=0
    "$ctl" --port "$dev" --json count >$out 2>&1 || rc=$?
    expect "$name: count exits 0" 0 $rc
    expect_in "$name: two users" '"users":2' $out
    rc=0
    "$ctl" --port "$dev" --json match >$out 2>&1 || rc=$?
    expect "$name: match exits 0" 0 $rc
    expect_in "$name: user 1 matches" '"id":1' $out
    rc=0
    "$ctl" --port "$dev" --json --timeout 15 image -o "/tmp/work/$name.bmp" >$out 2>&1 || rc=$?
    expect "$name: image exits 0" 0 $rc
    expect "$name: image file of 240 x 240 pixels" 58678 "$(stat -c %s "/tmp/work/$name.bmp" 2>&1)"
    rc=0
    "$ctl" --port "$dev" --json download /tmp/work/app.bin --type program >$out 2>&1 || rc=$?
    expect "$name: download exits 0" 0 $rc
    expect_in "$name: download verified" '"verify":"ok"' $out
    expect_in "$name: module reset" '"reset":"ok"' $out
done

# The ports as the kernel's sysfs describes them: the adapter with its USB ids and serial
# number, the UARTs as such; the adapter reached by its serial number, and not taken twice
# under two names; "all" takes the adapter and leaves the UARTs (one is the console).
rc=0
"$ctl" ports --json >$out 2>&1 || rc=$?
expect "ports exits 0" 0 $rc
expect_in "ports: ttyS1 is a UART" '"device":"/dev/ttyS1","kind":"uart"' $out
expect_in "ports: ttyUSB0 is a USB adapter" '"device":"/dev/ttyUSB0","kind":"usb"' $out
expect_in "ports: ttyUSB0's vendor and product" '"usb_id":"0403:6001"' $out
serial=$(sed -n 's/.*"device":"\/dev\/ttyUSB0"[^}]*"serial":"\([^"]*\)".*/\1/p' $out)
if [ -n "$serial" ]; then
    pass "ports: ttyUSB0's serial number ($serial)"
    rc=0
    "$ctl" --port "serial:$serial" count >$out 2>&1 || rc=$?
    expect "serial:<number>: count exits 0" 0 $rc
    rc=0
    "$ctl" --ports "COM41,serial:$serial" count >$out 2>&1 || rc=$?
    expect "COM41 and serial:<number>: a usage error" 64 $rc
    expect_in "COM41 and serial:<number>: the same port" "are the same port" $out
else
    flunk "ports: no serial number for ttyUSB0: $(cat $out)"
fi
rc=0
"$ctl" --ports all --json count >$out 2>&1 || rc=$?
expect "--ports all: exits 0" 0 $rc
expect "--ports all: one port, the adapter (the UART ttyS1 has a module too)" 1 "$(grep -c '"type":"result"' $out)"
expect_in "--ports all: its two users" '"users":2' $out

# A rate the 16550 cannot make (its clock gives 115,200 at most): refused before the module
# is told, so the module still answers at the old rate. A rate it can make still works.
rc=0
"$ctl" --port "$K4_VM_UART" baud 230400 >$out 2>&1 || rc=$?
expect "ttyS1: baud 230400 exits with the configuration status" 74 $rc
expect_in "ttyS1: baud 230400 says the module was not told" "the module was not told and stays at 115200 baud" $out
rc=0
"$ctl" --port "$K4_VM_UART" count >$out 2>&1 || rc=$?
expect "ttyS1: the module answers at 115200 afterwards" 0 $rc
rc=0
"$ctl" --port "$K4_VM_UART" baud 57600 >$out 2>&1 || rc=$?
expect "ttyS1: baud 57600 exits 0" 0 $rc
rc=0
"$ctl" --port "$K4_VM_UART" --baud 57600 baud 115200 >$out 2>&1 || rc=$?
expect "ttyS1: back to 115200 from 57600" 0 $rc

# The FTDI adapter's latency timer: 1 ms while the port is open, its own value otherwise.
timer=$(cat $latency)
[ "$timer" != 1 ] || flunk "ttyUSB0: the latency timer is 1 before any port was opened"

# $1: what is cut ("download" or "image"); runs k4ctl in the background, unplugs the adapter
# once progress has been reported, and checks how k4ctl ends.
unplug_during() {
    what=$1
    shift
    rm -f /tmp/work/cut.log
    "$ctl" --port "$K4_VM_USB" --json --timeout 15 "$@" >/tmp/work/cut.log 2>&1 &
    pid=$!
    if ! wait_for_line /tmp/work/cut.log '"bytes":[1-9]' 60 $pid; then
        flunk "$what: no progress before the unplug: $(tail -c 600 /tmp/work/cut.log)"
        wait $pid
        return 1
    fi
    [ "$what" = download ] && expect "ttyUSB0: latency timer while open" 1 "$(cat $latency)"
    vm_request unplug || return 1
    t0=$(now)
    rc=0
    wait $pid || rc=$?
    t1=$(now)
    expect "$what cut by the unplug: exit status" 74 $rc
    at_most "$what cut by the unplug: k4ctl ends after the adapter went" "$(seconds_between "$t0" "$t1")" 1.0
    expect_in "$what cut by the unplug: the text" "the adapter was unplugged" /tmp/work/cut.log
    say "     $(grep '"type":"error"' /tmp/work/cut.log)"
}

# Replugged, the adapter comes back (ttyUSB0, or ttyUSB1 while the old node is held) and works.
replug() {
    vm_request plug || return
    if wait_for_file /dev/ttyUSB0 20 && wait_for_file $latency 5; then
        rc=0
        "$ctl" --port /dev/ttyUSB0 count >$out 2>&1 || rc=$?
        expect "$1: replugged, count works at once" 0 $rc
    else
        flunk "$1: no ttyUSB0 within 20 s of the replug: $(ls /dev/ttyUSB* 2>&1)"
    fi
}

if unplug_during download download /tmp/work/big.bin --type program; then
    expect_in "download cut by the unplug: the module's state" "packets: the module has no program, download again" /tmp/work/cut.log
    replug download
fi

if unplug_during image image -o /tmp/work/cut.bmp; then
    expect_in "image cut by the unplug: the module's state" "no image file was written" /tmp/work/cut.log
    expect "image cut by the unplug: no file, no leftover" "" "$(ls -A /tmp/work | grep 'cut\.bmp')"
    replug image
fi
expect "ttyUSB0: latency timer after close" "$timer" "$(cat $latency)"

finish
