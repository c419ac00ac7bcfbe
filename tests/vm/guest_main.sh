#!/bin/sh
# Everything ./test runs inside the test machine (tests/vm/run_vm.sh, tests/vm/vm_stage.sh): the
# serial layer and the window's logic on the drivers (vm_tests), then k4ctl (guest_ctl.sh).
. "$(dirname "$0")/guest_lib.sh"
rc=0
K4_VM_UART=$K4_VM_UART K4_VM_UART_OUT=$K4_VM_UART_OUT K4_VM_USB=$K4_VM_USB K4_VM_SHARE=$K4_VM_SHARE \
    "$K4_BUILD/tests/vm_tests" --gtest_brief=1 || rc=1
"$(dirname "$0")/guest_ctl.sh" || rc=1
exit $rc
