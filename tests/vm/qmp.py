#!/usr/bin/env python3
"""One QMP command to a QEMU machine: qmp.py SOCKET unplug ID | plug ID CHARDEV.

unplug: device_del, then waits for the DEVICE_DELETED event of that device (the guest is
frozen meanwhile; see below).
plug: device_add of a usb-serial adapter on that character device.
Exit 0 when done, 1 with the reason on stderr otherwise (10 s at most)."""
import json
import socket
import sys
import time

# How long the frozen guest's adapter is given to stop taking bytes: its receive buffer holds
# 496 bytes, 43 ms of the tests' 115,200-baud line (half a second at 9,600).
UNPLUG_SETTLE_S = 0.6


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    path, action, dev = sys.argv[1], sys.argv[2], sys.argv[3]
    deadline = time.monotonic() + 10
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(path)
    f = s.makefile("rw")

    def read():
        while True:
            if time.monotonic() > deadline:
                raise TimeoutError("no answer from QEMU within 10 s")
            line = f.readline()
            if not line:
                raise EOFError("QEMU closed the monitor")
            return json.loads(line)

    def command(name, **args):
        f.write(json.dumps({"execute": name, "arguments": args}) + "\n")
        f.flush()
        while True:
            msg = read()
            if "return" in msg:
                return msg
            if "error" in msg:
                raise RuntimeError(f"{name}: {msg['error'].get('desc')}")

    read()  # the greeting
    command("qmp_capabilities")
    if action == "unplug":
        # QEMU 7.2's usb-serial keeps its character device's read handler after device_del
        # takes it off the bus: bytes that arrive in the same main-loop turn as the command are
        # handed to the removed device, which crashes QEMU (SIGSEGV in usb_wakeup). So the
        # guest is frozen first: with nobody taking its bytes, the device's receive buffer
        # (496 bytes) fills and QEMU stops reading from the module before device_del. The
        # guest, its clock stopped too, still sees the adapter go mid-stream.
        command("stop")
        try:
            time.sleep(UNPLUG_SETTLE_S)
            command("device_del", id=dev)
            while True:
                msg = read()
                if msg.get("event") == "DEVICE_DELETED" and msg.get("data", {}).get("device") == dev:
                    return 0
        finally:
            command("cont")
    if action == "plug":
        if len(sys.argv) < 5:
            print(__doc__, file=sys.stderr)
            return 2
        command("device_add", driver="usb-serial", chardev=sys.argv[4], id=dev)
        return 0
    print(f"unknown action {action}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, TimeoutError, EOFError, RuntimeError, ValueError) as e:
        print(f"qmp: {e}", file=sys.stderr)
        sys.exit(1)
