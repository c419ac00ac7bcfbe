#!/usr/bin/env python3
"""The download loop as an engineer would write it by hand: one process, one thread, a
non-blocking port and select. It downloads the same 3,932,100-byte Program file to k4sim as
`k4bench download`, verifies it, and prints the same figures, as the reference for the tool's.
    download_by_hand.py K4SIM [RUNS]
SIZE=<bytes> downloads a file of that size instead; PACE=1 paces the simulator at its line rate
(921,600 baud), as scripts/ctl_bench.sh does.
"""
import os, random, resource, select, subprocess, sys, termios, time, tty

sim, runs = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3
data = random.Random(7).randbytes(int(os.environ.get("SIZE", "3932100")))
image = data + b"\xff" * (120 - len(data) % 120)
packets = len(image) // 120
digest = [0] * 8
for j in range(8):
    for b in image[j::8]:
        digest[j] ^= b


def frame(cmd, b2, b3, b4, b5):
    f = [0xF5, cmd, b2, b3, b4, b5]
    return bytes(f + [cmd ^ b2 ^ b3 ^ b4 ^ b5, 0xF5])


def packet(n):
    body = image[120 * n:120 * n + 120]
    check = 0
    for b in body:
        check ^= b
    return body + bytes([check])


# Cut beforehand, so the loop below is the port's traffic alone (the tool cuts a packet in
# well under a microsecond).
cut = [packet(n) for n in range(packets)]


pace = ["--pace"] if os.environ.get("PACE") == "1" else []
proc = subprocess.Popen([sim, "--no-register", "--baud", "8"] + pace, stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, text=True)
device = proc.stdout.readline().split()[1]
fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
tty.setraw(fd)
attr = termios.tcgetattr(fd)
attr[4] = attr[5] = termios.B921600
termios.tcsetattr(fd, termios.TCSANOW, attr)


def read_exactly(count):
    got = b""
    while len(got) < count:
        select.select([fd], [], [])
        got += os.read(fd, count - len(got))
    return got


wire = 129 / 92160.0
walls, cpus = [], []
for run in range(runs):
    cpu0, t0 = resource.getrusage(resource.RUSAGE_SELF), time.monotonic()
    length = len(image)
    os.write(fd, frame(0x57, length >> 24, (length >> 16) & 255, (length >> 8) & 255, length & 255))
    while True:
        reply = read_exactly(8)
        n = reply[2] * 256 + reply[3]
        if reply[1] != 0x57 or reply[4] != 0:
            sys.exit("download refused: " + reply.hex())
        if n < packets:
            os.write(fd, cut[n])
        if reply[2] == 0x80:
            break
    os.write(fd, frame(0xE1, packets >> 8 & 255, packets & 255, 0, 0))
    verify = read_exactly(8 + 8 + 3)
    ok = all(verify[9 + j] in (digest[j], digest[j] ^ 0xFF) for j in range(8))
    cpu1, t1 = resource.getrusage(resource.RUSAGE_SELF), time.monotonic()
    wall = t1 - t0
    cpu = (cpu1.ru_utime + cpu1.ru_stime) - (cpu0.ru_utime + cpu0.ru_stime)
    walls.append(wall)
    cpus.append(cpu)
    print("  run %d: %.2f s, %.1f us per round trip, cpu %.1f us per packet = %.2f%% of its wire "
          "time, %s" % (run + 1, wall, wall / packets * 1e6, cpu / packets * 1e6,
                        cpu / packets / wire * 100, "Verify OK!" if ok else "VERIFY FAILED"))


def median(v):
    v = sorted(v)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


print("  by hand: time per round trip      median %.1f us" % (median(walls) / packets * 1e6))
print("  by hand: CPU per packet           median %.1f us = %.2f%% of the wire time"
      % (median(cpus) / packets * 1e6, median(cpus) / packets / wire * 100))
os.close(fd)
proc.stdin.write("quit\n")
proc.stdin.close()
proc.wait()
