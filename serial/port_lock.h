// Sharing a serial device with other programs, by the conventions of Linux serial tools: a
// UUCP lock file "LCK..<device>" in the lock folder holding the owner's PID (a lock of a dead
// process is stale and taken over; the locks of live programs are honoured), and the look
// through /proc of serial/port_holder.h.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "serial/port_holder.h"

namespace k4 {

// Another process that holds devicePath: by a UUCP lock file with a live PID, or by an open
// descriptor found in /proc/*/fd (FindOpenerInProc). std::nullopt when there is none (our own
// process excluded).
std::optional<PortHolder> FindPortHolder(const std::string& devicePath);

// The folder of the lock files: $K4_LOCK_DIR when set, otherwise /var/lock.
std::string PortLockDirectory();

// The lock file's name for a device: "LCK.." and the device's path below /dev with '/' turned
// into '_' ("LCK..ttyUSB0", "LCK..pts_3"); for a device outside /dev its file name. Symbolic
// links are resolved first, so every name of a device leads to the same lock.
std::string PortLockFileName(const std::string& devicePath);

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
