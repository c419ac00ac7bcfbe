// The serial layer's own: the terminal calls under an open line (its settings through termios2,
// purge, write), each reporting a PortError.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "serial/internal/termios2.h"
#include "serial/line_settings.h"
#include "serial/port_error.h"

namespace k4 {

// The Linux serial core's tolerance for a rate: a driver's rate within 2 % of the one asked
// for is that rate (tty_termios_encode_baud_rate). A driver that cannot make a rate keeps
// another one without saying so (the 8250 keeps the old rate when asked for more than its clock
// allows): only reading it back tells.
bool RateKept(uint32_t asked, uint32_t got);

// The terminal settings for settings over the device's own (base): raw mode with their rate
// and framing. Kind Config with errno EINVAL for a rate of 0 or a framing the kernel lacks.
PortError ComposeTermios(const LineSettings& settings, const termios2& base, termios2& t);
// The device's rate and framing (step "GetCommState()").
PortError ReadLineSettings(int fd, LineSettings& settings);
// Puts the line into raw mode (over base) with the rate, framing and RTS of settings. The rate
// is read back: one the driver did not take (RateKept) puts the previous settings back and
// fails with errno EINVAL. Kind Config, step "SetCommState()".
PortError ApplyLineSettings(int fd, const LineSettings& settings, const termios2& base);
// Whether the line can run at rate with the framing of settings: sets it, reads it back and
// puts the settings as they were. Kind Config (step "SetCommState()") with errno EINVAL when
// the driver keeps another rate, or the errno of the call that failed.
PortError ProbeRate(int fd, const LineSettings& settings, const termios2& base, uint32_t rate);

// Discards both queues.
PortError PurgePort(int fd);

// The purge before a write: what the last write left in the output queue goes out first (until
// deadline; what is still queued then is discarded), then the input queue is discarded. Bytes
// already handed to the line are never cut off: a pseudo-terminal's output flush would discard
// what its far end has not read yet, a UART's the untransmitted tail of a frame. Kind Stopped
// when stopFd (when >= 0) became readable while waiting.
PortError PurgeBeforeWrite(int fd, std::chrono::steady_clock::time_point deadline, int stopFd = -1);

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
