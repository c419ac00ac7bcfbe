// Sharing a serial device with other programs, by the conventions of Linux serial tools: a
// UUCP lock file "LCK..<device>" in the lock folder holding the owner's PID (a lock of a dead
// process is stale and taken over; the locks of live programs are honoured), and a look through
// /proc/*/fd for another process that has the device open.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace k4 {

struct PortHolder {
    long pid = 0;
    std::string program;  // the process's name, e.g. "ModemManager"; "" when it cannot be read
};

// Another process that holds devicePath: by a UUCP lock file with a live PID, or by an open
// descriptor found in /proc/*/fd. std::nullopt when there is none (our own process excluded).
// A process that holds the master side of the same pseudo-terminal is the line's far end (a
// simulated module, socat), not a holder. Processes of other users are seen only as far as
// /proc lets us look (as root: all of them).
std::optional<PortHolder> FindPortHolder(const std::string& devicePath);

// The folder of the lock files: $K4_LOCK_DIR when set, otherwise /var/lock.
std::string PortLockDirectory();

// The lock file's name for a device: "LCK.." and the device's path below /dev with '/' turned
// into '_' ("LCK..ttyUSB0", "LCK..pts_3"); for a device outside /dev its file name. Symbolic
// links are resolved first, so every name of a device leads to the same lock.
std::string PortLockFileName(const std::string& devicePath);

// The name of a process (its "comm"), "" when it cannot be read.
std::string ProcessName(long pid);

// Another process with devicePath open, found in /proc/*/fd (see FindPortHolder).
std::optional<PortHolder> FindOpenerInProc(const std::string& devicePath);

// A UUCP lock held by this process: the file holds our PID as ten characters and a line feed
// and is removed when the object goes.
class PortLock {
  public:
    enum class Outcome {
        Taken,        // the lock is ours
        Busy,         // a live process holds it (holder says which, when it is another)
        Unavailable,  // no lock folder we can write to: nothing was taken, nothing stands in the
                      // way
    };
    struct Result {
        Outcome outcome = Outcome::Unavailable;
        std::unique_ptr<PortLock> lock;    // Taken
        std::optional<PortHolder> holder;  // Busy
        int error = 0;                     // Unavailable: why the folder could not be used
    };

    // Takes the lock of devicePath in PortLockDirectory(). A lock file whose PID is not alive
    // (or holds no PID) is removed and taken over.
    static Result Acquire(const std::string& devicePath);

    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    const std::string& Path() const { return m_path; }

  private:
    explicit PortLock(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

}  // namespace k4
