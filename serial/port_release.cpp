/*
 * Keeps a fixed table of open ports that a signal handler can walk without locks or allocation.
 * RecordOpenPort claims a free slot, fills it and marks it ready last, ForgetOpenPort frees it,
 * and ReleaseRecordedPortsNow acts on ready slots only.
 */
#include "serial/port_release.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "serial/internal/released_ports.h"

namespace k4 {

namespace {

enum SlotState : int { kFree = 0, kWriting = 1, kReady = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    int fd = -1;
    termios2 saved{};
    char lock[512] = {};
};

Slot g_slots[MAX_RELEASED_PORTS];

}  // namespace

int RecordOpenPort(int fd, const termios2& saved, const char* lockPath) {
    for (int i = 0; i < MAX_RELEASED_PORTS; ++i) {
        int expected = kFree;
        // The exchange gives two threads different slots, and kWriting keeps the handler away from
        // a half-filled one.
        if (!g_slots[i].state.compare_exchange_strong(expected, kWriting))
            continue;
        Slot& s = g_slots[i];
        s.fd = fd;
        s.saved = saved;
        s.lock[0] = '\0';
        // A path of 512 or more characters is left out, not cut short, so no wrong file is
        // removed.
        if (lockPath && std::strlen(lockPath) < sizeof s.lock)
            std::strcpy(s.lock, lockPath);
        s.state.store(kReady, std::memory_order_release);
        return i;
    }
    return -1;
}

void ForgetOpenPort(int slot) {
    if (slot < 0 || slot >= MAX_RELEASED_PORTS)
        return;
    g_slots[slot].state.store(kFree, std::memory_order_release);
}

void ReleaseRecordedPortsNow() {
    for (Slot& s : g_slots) {
        if (s.state.load(std::memory_order_acquire) != kReady)
            continue;
        SetTermios2(s.fd, s.saved);  // one ioctl
        ioctl(s.fd, TIOCNXCL);
        if (s.lock[0])
            unlink(s.lock);
    }
}

}  // namespace k4
