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

// Something in the lock folder under a lock's name that is no lock: a FIFO, a symbolic link, a
// folder, a device or a file too big for one. Anyone may put such a thing in a shared lock
// folder; it is never opened for more than a look, never removed, and the port stays refused.
struct NotALock {
    std::string path;
    std::string owner;  // the user who owns it ("uid <n>" when the name is unknown)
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

// This process, when it has devicePath open itself (another port object of ours).
std::optional<PortHolder> FindOpenerHere(const std::string& devicePath);

// A UUCP lock held by this process: the file holds our PID as ten characters and a line feed
// and is removed when the object goes.
class PortLock {
  public:
    enum class Outcome {
        Taken,        // the lock is ours
        Busy,         // a live process holds it (holder says which, when it is another)
        Unavailable,  // no lock folder we can write to: nothing was taken, nothing stands in the
                      // way
        NotALock,     // the lock's name holds something else (notALock says what)
    };
    struct Result {
        Outcome outcome = Outcome::Unavailable;
        std::unique_ptr<PortLock> lock;    // Taken
        std::optional<PortHolder> holder;  // Busy: a live holder (this process, for another
                                           // port object of it); none for a lock we cannot read
        std::optional<NotALock> notALock;  // NotALock
        int error = 0;                     // Unavailable: why the folder could not be used
    };

    // Takes the lock of devicePath in PortLockDirectory(). A lock file whose PID is not alive
    // (or holds no PID) is taken over: by one taker only, however many try at once (the one
    // that holds the stale file's flock while the name still names it), so a fresh lock is
    // never removed. Nothing here blocks: the lock file is opened non-blocking without
    // following links, our own is written under a new random name and linked into place.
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
