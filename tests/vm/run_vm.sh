#!/usr/bin/env bash
# Runs a test script inside a small QEMU machine (TCG, never KVM) with Debian's own kernel, so
# that the tool meets the real serial drivers: a 16550 UART (ttyS1) and an FTDI USB adapter
# (ttyUSB0), both wired to k4sim modules on this machine's pseudo-terminals, and a second UART
# (ttyS2) wired to nothing, for tests that loop its lines back.
#
#   tests/vm/run_vm.sh [--sim "K4SIM OPTIONS"] BUILD_DIR SCRIPT
#
# The guest mounts this machine's / read-only and runs SCRIPT in a chroot of it, in the shared
# folder (writable; $K4_VM_SHARE), with env.sh there naming K4_BUILD, K4_SRC, K4_VM_UART,
# K4_VM_UART_OUT (ttyS2), K4_VM_USB. SCRIPT unplugs and plugs the USB adapter by writing "unplug" or
# "plug" into a file qmp/<name>.req there and waiting for qmp/<name>.done (see guest_lib.sh).
# The kernel and busybox packages are fetched with apt-get download and unpacked into
# BUILD_DIR/vm, where they stay for the next run. Exit status: SCRIPT's; 124 when QEMU itself
# died of a signal before SCRIPT ended (QEMU's own fault: no guest program can cause it); or 125
# with the reason on stderr when the machine could not be prepared, started or finished
# (K4_VM_TIMEOUT seconds, default 240).
set -euo pipefail

sim_args=""
if [ "${1:-}" = "--sim" ]; then
    sim_args=$2
    shift 2
fi
if [ $# -ne 2 ]; then
    echo "usage: $0 [--sim \"K4SIM OPTIONS\"] BUILD_DIR SCRIPT" >&2
    exit 125
fi
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
script=$(realpath "$2")
vm=$build/vm
limit=${K4_VM_TIMEOUT:-240}

fail() {
    echo "run_vm: $*" >&2
    exit 125
}

case "$build$script" in
    *[[:space:]]*) fail "the build folder and the script path may not contain blanks" ;;
esac
[ -x "$build/sim/k4sim" ] || fail "$build/sim/k4sim is missing: build the tests first"
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed (scripts/deps.sh)"
command -v python3 >/dev/null || fail "python3 is not installed (scripts/deps.sh)"

# ---------------------------------------------------------------- kernel, busybox, initramfs
kpkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }') || true
[ -n "$kpkg" ] || fail "apt knows no linux-image-amd64 (run apt-get update)"
kdir=$vm/$kpkg
bbdir=$vm/busybox
mkdir -p "$vm/debs"
fetch() {  # package, folder
    [ -f "$2/.unpacked" ] && return 0
    echo "run_vm: fetching $1"
    (cd "$vm/debs" && rm -f "$1"_*.deb && apt-get download "$1" >/dev/null 2>"$vm/debs/$1.log") ||
        fail "apt-get download $1 failed: $(tail -3 "$vm/debs/$1.log")"
    rm -rf "$2"
    dpkg-deb -x "$vm/debs/$1"_*.deb "$2" || fail "dpkg-deb -x $1 failed"
    touch "$2/.unpacked"
}
fetch "$kpkg" "$kdir"
fetch busybox-static "$bbdir"
kernel=$(ls "$kdir"/boot/vmlinuz-* 2>/dev/null | head -1)
[ -n "$kernel" ] || fail "no kernel image in $kpkg"
release=${kernel##*/vmlinuz-}

# The modules, in the order modules.dep puts them (the 8250 UART is built in).
modules=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs fscache
    9pnet 9pnet_virtio 9p usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)
initrd=$vm/initrd-$release.img
if [ ! -f "$initrd" ] || [ "$src/tests/vm/init.sh" -nt "$initrd" ]; then
    stage=$vm/initrd.stage
    rm -rf "$stage"
    mkdir -p "$stage/bin" "$stage/modules"
    cp "$bbdir/bin/busybox" "$stage/bin/busybox"
    cp "$src/tests/vm/init.sh" "$stage/init"
    for m in "${modules[@]}"; do
        ko=$(find "$kdir/lib/modules/$release" -name "$m.ko" | head -1)
        [ -n "$ko" ] || fail "module $m.ko is not in $kpkg"
        cp "$ko" "$stage/modules/"
        echo "$m.ko" >>"$stage/modules.list"
    done
    (cd "$stage" && find . | "$bbdir/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1) \
        >"$initrd.tmp" || fail "the initramfs could not be packed"
    mv "$initrd.tmp" "$initrd"
    rm -rf "$stage"
fi

# ---------------------------------------------------------------- the run
run=$(mktemp -d "$vm/run.XXXXXX")
share=$run/share
mkdir -p "$share/qmp" "$run/xdg"
chmod 700 "$run/xdg"
sim_pid=""
qemu_pid=""
broker_pid=""
cleanup() {
    for p in $broker_pid $qemu_pid $sim_pid; do
        kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if [ "${K4_VM_KEEP:-0}" = 1 ]; then
        echo "run_vm: kept $run" >&2
    else
        rm -rf "$run"
    fi
}
trap cleanup EXIT

# Two modules on pseudo-terminals, in a private runtime folder so that they scan nothing and
# no other program sees them. Their standard input stays open (a FIFO) until the end.
mkfifo "$run/sim.in"
# shellcheck disable=SC2086
XDG_RUNTIME_DIR=$run/xdg "$build/sim/k4sim" --count 2 --com 201 $sim_args \
    <"$run/sim.in" >"$run/sim.out" 2>"$run/sim.err" &
sim_pid=$!
exec {sim_in}>"$run/sim.in"
for _ in $(seq 100); do
    [ "$(wc -l <"$run/sim.out")" -ge 2 ] && break
    kill -0 "$sim_pid" 2>/dev/null || fail "k4sim did not start: $(cat "$run/sim.err")"
    sleep 0.05
done
uart_pty=$(awk '$1 == "COM201" { print $2 }' "$run/sim.out")
usb_pty=$(awk '$1 == "COM202" { print $2 }' "$run/sim.out")
[ -n "$uart_pty" ] && [ -n "$usb_pty" ] || fail "k4sim printed no terminals: $(cat "$run/sim.out" "$run/sim.err")"

cat >"$share/env.sh" <<ENV
K4_BUILD=$build
K4_SRC=$src
K4_VM_SHARE=$share
K4_VM_UART=/dev/ttyS1
K4_VM_UART_OUT=/dev/ttyS2
K4_VM_USB=/dev/ttyUSB0
ENV

qemu-system-x86_64 -accel tcg -machine pc -cpu max -smp 1 -m 512 \
    -display none -no-reboot -nic none -monitor none \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3 k4.share=$share k4.script=$script k4.keep=$src" \
    -serial "file:$run/console.log" \
    -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
    -virtfs "local,path=$share,mount_tag=share,security_model=none,multidevs=remap" \
    -chardev "serial,id=s1,path=$uart_pty" -device isa-serial,chardev=s1,index=1 \
    -chardev null,id=s2 -device isa-serial,chardev=s2,index=2 \
    -device qemu-xhci,id=xhci \
    -chardev "serial,id=u1,path=$usb_pty" -device usb-serial,chardev=u1,id=usb1 \
    -qmp "unix:$run/qmp.sock,server=on,wait=off" \
    >"$run/qemu.out" 2>&1 &
qemu_pid=$!

# The broker: the guest's requests to unplug or plug the adapter, through QMP.
(
    while kill -0 "$qemu_pid" 2>/dev/null; do
        for req in "$share"/qmp/*.req; do
            [ -e "$req" ] || continue
            name=${req%.req}
            mv "$req" "$name.taken"
            read -r action <"$name.taken" || action=""
            case "$action" in
                unplug) out=$(python3 "$src/tests/vm/qmp.py" "$run/qmp.sock" unplug usb1 2>&1) ;;
                plug) out=$(python3 "$src/tests/vm/qmp.py" "$run/qmp.sock" plug usb1 u1 2>&1) ;;
                *) out="unknown request '$action'" && false ;;
            esac && rc=0 || rc=1
            echo "$rc $out" >"$name.tmp"
            mv "$name.tmp" "$name.done"
        done
        sleep 0.02
    done
) &
broker_pid=$!

start=$SECONDS
while kill -0 "$qemu_pid" 2>/dev/null; do
    if ((SECONDS - start > limit)); then
        kill "$qemu_pid" 2>/dev/null || true
        [ -f "$share/guest.log" ] && sed 's/^/guest: /' "$share/guest.log" >&2 || true
        tail -20 "$run/console.log" 2>/dev/null | sed 's/^/console: /' >&2 || true
        fail "the guest did not finish within $limit s (K4_VM_TIMEOUT)"
    fi
    sleep 0.1
done
qemu_rc=0
wait "$qemu_pid" || qemu_rc=$?
qemu_pid=""
[ -f "$share/guest.log" ] && cat "$share/guest.log"
if [ ! -f "$share/booted" ]; then
    sed 's/^/qemu: /' "$run/qemu.out" >&2
    tail -30 "$run/console.log" 2>/dev/null | sed 's/^/console: /' >&2 || true
    fail "QEMU could not start the guest (exit $qemu_rc)"
fi
if [ ! -f "$share/status" ]; then
    tail -30 "$run/console.log" 2>/dev/null | sed 's/^/console: /' >&2 || true
    sed 's/^/qemu: /' "$run/qemu.out" >&2
    if ((qemu_rc > 128)); then
        echo "run_vm: QEMU itself died of signal $((qemu_rc - 128)) before the guest's script ended" >&2
        exit 124
    fi
    fail "the guest stopped before its script ended (QEMU exit $qemu_rc)"
fi
echo "run_vm: guest ran $((SECONDS - start)) s" >&2
exit "$(cat "$share/status")"
