// The serial layer's own: an open terminal device, held exclusively.
#pragma once

#include <memory>
#include <string>

#include "serial/internal/lock_file.h"
#include "serial/internal/termios2.h"
#include "serial/port_error.h"

namespace k4 {

// An open terminal device, held exclusively. Whoever drops the last reference closes it, after
// putting back the settings the device had when it was opened, and then gives up its lock file.
class PortHandle {
  public:
    // In this order: the UUCP lock file of the device (PortLock; a live one of another program
    // refuses the open, a stale one is taken over, a lock folder we cannot write to is passed
    // by); the device read/write, no controlling terminal, non-blocking, close-on-exec; an
    // advisory lock and the terminal's exclusive mode; and a look through /proc for another
    // process that already has the device open. Null when the device is missing, is no
    // terminal, may not be opened, or is held by another program; error (when given) then says
    // which, with the device's path, and for Busy (errno EBUSY) names that program when it can
    // be seen (this process itself when another port object of ours has the device), or what
    // stands in the lock folder instead of a lock.
    // A driver that has the low-latency flag (TIOCSSERIAL, ASYNC_LOW_LATENCY) gets it
    // while the handle lives: a USB adapter then hands over a short reply at once, instead of
    // when its latency timer (16 ms on an FTDI) runs out. The previous flags come back at close.
    static std::shared_ptr<PortHandle> OpenExclusive(const std::string& path,
                                                     PortError* error = nullptr);
    // A descriptor already open that stands in for a line (one end of a socket pair in a fuzz
    // target): no lock, no terminal settings to put back. The handle closes it.
    static std::shared_ptr<PortHandle> Adopt(int fd);
    ~PortHandle();
    PortHandle(const PortHandle&) = delete;
    PortHandle& operator=(const PortHandle&) = delete;

    int fd() const { return m_fd; }
    // The device's settings when it was opened: what close puts back, and what line settings
    // are put over (zero for an adopted descriptor).
    const termios2& Saved() const { return m_saved; }
    // The lock file this handle holds; "" when the lock folder could not be used.
    std::string LockPath() const { return m_lock ? m_lock->Path() : std::string(); }

  private:
    PortHandle(int fd, const termios2& saved, std::unique_ptr<PortLock> lock);
    int m_fd;
    bool m_terminal = true;  // settings to put back on close
    termios2 m_saved;
    // The driver's flags (TIOCGSERIAL) before low latency was asked for; -1 when they were
    // left alone (no such call on the device, or low latency was already on).
    int m_savedSerialFlags = -1;
    std::unique_ptr<PortLock> m_lock;
    int m_released = -1;  // its slot in the table a signal handler releases (port_release.h)
};

}  // namespace k4
