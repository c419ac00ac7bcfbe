// Who else has a serial device open: the look through /proc/*/fd of the conventions of Linux
// serial tools, and the records a refused open names (the holder, or what stands in the lock
// folder instead of a lock).
#pragma once

#include <optional>
#include <string>

namespace k4 {

struct PortHolder {
    long pid = 0;
    std::string program;  // the process's name, e.g. "ModemManager"; "" when it cannot be read
};

// Something in the lock folder under a lock's name that is no lock: a FIFO, a symbolic link, a
// folder, a device or a file too big for one. Anyone may put such a thing in a shared lock
// folder; it is never opened for more than a look, never removed, and the port stays refused.
struct NotALock {
    std::string path;
    std::string owner;  // the user who owns it ("uid <n>" when the name is unknown)
};

// The name of a process (its "comm"), "" when it cannot be read.
std::string ProcessName(long pid);

// Another process with devicePath open, found in /proc/*/fd (our own process excluded). A
// process that holds the master side of the same pseudo-terminal is the line's far end (a
// simulated module, socat), not a holder. Processes of other users are seen only as far as
// /proc lets us look (as root: all of them).
std::optional<PortHolder> FindOpenerInProc(const std::string& devicePath);

// This process, when it has devicePath open itself (another port object of ours).
std::optional<PortHolder> FindOpenerHere(const std::string& devicePath);

}  // namespace k4
