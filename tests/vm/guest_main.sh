#!/bin/sh
# Everything ./test runs inside the test machine (tests/vm/run_vm.sh, tests/vm/vm_stage.sh): the
# serial layer and the window's logic on the drivers (vm_tests), the window as the program runs
# it on the USB adapter (vm_window_tests, when the window is built), then k4ctl (guest_ctl.sh).
. "$(dirname "$0")/guest_lib.sh"
rc=0
export K4_VM_UART K4_VM_UART_OUT K4_VM_USB K4_VM_SHARE
"$K4_BUILD/tests/vm_tests" --gtest_brief=1 || rc=1
if [ -x "$K4_BUILD/tests/vm_window_tests" ]; then
    mkdir -p /tmp/k4-runtime && chmod 700 /tmp/k4-runtime
    HOME=/tmp XDG_RUNTIME_DIR=/tmp/k4-runtime QT_QPA_PLATFORM=offscreen \
        "$K4_BUILD/tests/vm_window_tests" --gtest_brief=1 || rc=1
fi
"$(dirname "$0")/guest_ctl.sh" || rc=1
exit $rc
