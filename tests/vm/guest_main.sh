#!/bin/sh
# Everything ./test runs inside the test machine (tests/vm/run_vm.sh, tests/vm/vm_stage.sh): the
# serial layer and the window's logic on the drivers (vm_tests), the window as the program runs
# it on the USB adapter (vm_window_tests, when the window is built), then k4ctl (guest_ctl.sh).
. "$(dirname "$0")/guest_lib.sh"
rc=0
t0=$(now)
# The adapter is found on the emulated USB bus after the modules are loaded, in its own time:
# the tests start once its node and its driver's attributes are there.
if ! wait_for_file "$K4_VM_USB" 30 ||
    ! wait_for_file "/sys/bus/usb-serial/devices/${K4_VM_USB##*/}/latency_timer" 10; then
    echo "FAIL the USB adapter did not appear within 40 s: $(ls /dev/ttyUSB* 2>&1)"
    rc=1
else
    echo "the USB adapter was there $(seconds_between "$t0" "$(now)") s after the tests began"
fi
export K4_VM_UART K4_VM_UART_OUT K4_VM_USB K4_VM_SHARE
"$K4_BUILD/tests/vm_tests" --gtest_brief=1 || rc=1
if [ -x "$K4_BUILD/tests/vm_window_tests" ]; then
    mkdir -p /tmp/k4-runtime && chmod 700 /tmp/k4-runtime
    HOME=/tmp XDG_RUNTIME_DIR=/tmp/k4-runtime QT_QPA_PLATFORM=offscreen \
        "$K4_BUILD/tests/vm_window_tests" --gtest_brief=1 || rc=1
fi
"$(dirname "$0")/guest_ctl.sh" || rc=1
exit $rc
