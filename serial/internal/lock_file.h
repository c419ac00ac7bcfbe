// The serial layer's own: the UUCP lock a port handle takes for its device, by the convention
// serial/port_lock.h describes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "serial/port_holder.h"

namespace k4 {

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
