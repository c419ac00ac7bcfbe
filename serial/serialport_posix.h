// The terminal-device side of CSerialPort: exclusive open, line settings through termios2,
// purge, write.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/port_error.h"
#include "serial/port_lock.h"
#include "serial/serialport.h"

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

// Applies a definition such as "baud=115200 parity=N data=8 stop=1" to dcb. Keys: baud (a
// positive rate), parity (N, E, O, M, S), data (5 to 8), stop (1, 1.5, 2); keys and letters
// in either case. False with errno EINVAL, and dcb unchanged, for anything else.
bool BuildCommDCB(const char* definition, DCB& dcb);

// The Linux serial core's tolerance for a rate: a driver's rate within 2 % of the one asked
// for is that rate (tty_termios_encode_baud_rate). A driver that cannot make a rate keeps
// another one without saying so (the 8250 keeps the old rate when asked for more than its clock
// allows): only reading it back tells.
bool RateKept(uint32_t asked, uint32_t got);

// Reads the device's settings into dcb.
bool GetCommState(int fd, DCB& dcb);
// The terminal settings for dcb: its device settings in raw mode with dcb's rate and framing.
bool ComposeTermios(const DCB& dcb, termios2& t);
// Puts the line into raw mode with the rate, framing and RTS control of dcb. The rate is read
// back: one the driver did not take (RateKept) puts the previous settings back and fails with
// errno EINVAL.
bool SetCommState(int fd, const DCB& dcb);
// Whether the line can run at rate with dcb's framing: sets it, reads it back and puts the
// settings as they were. False with errno EINVAL when the driver keeps another rate, or the
// errno of the call that failed.
bool ProbeRate(int fd, const DCB& dcb, uint32_t rate);

// A port opened exclusively and configured from a line definition string, the way every front
// end opens one: the device's settings are read, the event character and RTS control set, the
// definition applied, and both queues purged.
struct ConfiguredPort {
    std::shared_ptr<PortHandle> handle;  // null when the device could not be opened
    DCB settings;
    // Why the device could not be opened (as OpenExclusive), or kind Config with the
    // configuration call that failed ("GetCommState()", "BuildCommDCB()", "SetCommState()")
    // when it was opened but not configured; handle is set then.
    PortError error;
};
ConfiguredPort OpenConfiguredPort(const std::string& path, const char* definition);

// Discards both queues.
bool PurgePort(int fd);

// The purge before a write: what the last write left in the output queue goes out first (until
// deadline; what is still queued then is discarded), then the input queue is discarded. Bytes
// already handed to the line are never cut off: a pseudo-terminal's output flush would discard
// what its far end has not read yet, a UART's the untransmitted tail of a frame. False when
// stopFd (when >= 0) became readable while waiting.
bool PurgeBeforeWrite(int fd, std::chrono::steady_clock::time_point deadline, int stopFd = -1);

// What WriteBefore did: the bytes that went out, and why it stopped short if it did: Timeout
// (the deadline passed with bytes still to go), Stopped (stopFd became readable while the
// write waited for room), HungUp (the line hung up while it waited: errno EIO; or a write
// failed with EIO, ENXIO or ENODEV), or Io for another failed write or wait.
struct WriteResult {
    size_t sent = 0;
    PortError error;
};

// Writes all of data to the non-blocking fd, waiting for the line to take it until deadline.
// A readable stopFd (when >= 0) ends the wait.
WriteResult WriteBefore(int fd, const uint8_t* data, size_t length,
                        std::chrono::steady_clock::time_point deadline, int stopFd = -1);

}  // namespace k4
