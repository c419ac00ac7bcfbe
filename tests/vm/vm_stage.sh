#!/usr/bin/env bash
# ./test's stage "real drivers under QEMU": k4ctl, the serial layer and the window's logic on a
# 16550 and an FTDI USB adapter of a QEMU machine, each wired to a k4sim module on this
# machine. Needs the tests of BUILD_DIR built. K4_SKIP_VM=1 skips it. Fails, naming why, when
# QEMU cannot start.
set -euo pipefail
build=${1:?usage: tests/vm/vm_stage.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
if [ "${K4_SKIP_VM:-0}" = 1 ]; then
    echo "skipped: K4_SKIP_VM=1"
    exit 0
fi
start=$SECONDS
guest() {
    K4_VM_TIMEOUT=${K4_VM_TIMEOUT:-180} "$here/run_vm.sh" --sim "--user 1:1 --user 2:2 --finger 1 --image 240x240 --pace" "$build" "$here/guest_main.sh"
}
rc=0
guest || rc=$?
# QEMU 7.2 crashed (SIGSEGV) about once in thirty runs of this stage, when the USB adapter was
# unplugged while the module's bytes streamed in; qmp.py now freezes the guest around every
# unplug, which keeps that crash away. Should QEMU still die of a signal (the emulator's fault,
# not the guest programs'), the whole guest runs once more; a second crash fails the stage.
if [ "$rc" = 124 ]; then
    echo "QEMU itself crashed under the guest (see above): the guest runs once more"
    rc=0
    guest || rc=$?
fi
echo "real drivers under QEMU: $((SECONDS - start)) s"
if [ "$rc" = 124 ] || [ "$rc" = 125 ]; then
    echo "the test machine could not run (see above)" >&2
fi
exit "$rc"
