// A serial link for a program that waits for its answers: the port is opened and configured as
// the window opens it (exclusive, the same line definition, the same port map), and every
// write and read is done on the caller's thread against a deadline. No monitor thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/line_settings.h"
#include "serial/port_error.h"

namespace k4 {

class PortHandle;
struct ConfiguredPort;

class SyncLink {
  public:
    using Clock = std::chrono::steady_clock;

    SyncLink();
    ~SyncLink();
    SyncLink(const SyncLink&) = delete;
    SyncLink& operator=(const SyncLink&) = delete;

    // Opens the device at this rate with no parity, 8 data bits and 1 stop bit. Kind None when
    // it is open; Config (with the configuration call that failed) when it was opened but could
    // not be configured, and is closed again.
    PortError Open(const std::string& devicePath, uint32_t baudRate);
    // Opens the device as Open does, for Adopt (on another thread, say).
    static ConfiguredPort OpenPort(const std::string& devicePath, uint32_t baudRate);
    // Takes over a port opened elsewhere (OpenConfiguredPort) at this rate; its error, if any.
    PortError Adopt(ConfiguredPort&& port, uint32_t baudRate);
    // Talks over fd, already open and non-blocking, at this nominal rate: a socket pair's end
    // standing in for the line (the operations fuzz target plays the module at the other end).
    // The link closes it.
    void Attach(int fd, uint32_t baudRate);
    // The line follows the module to another rate. Kind Config when the rate was refused.
    PortError SetRate(uint32_t baudRate);
    // Whether the line can run at that rate: it is set, read back and put back as it was. Kind
    // Config (errno EINVAL) when the driver keeps another rate; the link keeps its own rate.
    PortError CheckRate(uint32_t baudRate);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    uint32_t Rate() const { return m_rate; }

    // A descriptor that becomes readable when the program is to stop: every read then ends
    // with kind Stopped. -1 for none.
    void SetStopFd(int fd) { m_stopFd = fd; }

    // Drops what was received and not yet read.
    void DiscardInput();
    // Kind None when all of it went out; Timeout when the deadline passed first; HungUp when
    // the other side closed the line or the adapter is gone (or the link is not open); Io for
    // another I/O error.
    PortError Write(const uint8_t* data, size_t length, Clock::time_point deadline);
    // One byte, waiting for it until the deadline, and no longer than idle after the bytes
    // taken before it have run out; the kinds as for Write, and Stopped. Called for every byte
    // of a reply: a byte already received is taken inline, with no call and no text. Bytes that
    // keep coming do not outlast the deadline: once it has passed, the next read is a Timeout
    // even when bytes wait.
    PortError ReadByte(uint8_t& byte, Clock::time_point deadline,
                       Clock::duration idle = (Clock::duration::max)()) {
        if (m_inPos == m_inEnd) {
            if (PortError e = Fill(deadline, idle))
                return e;
        }
        byte = m_in[m_inPos++];
        return {};
    }

  private:
    // Waits for bytes until the deadline (or idle from now) and reads what has come.
    PortError Fill(Clock::time_point deadline, Clock::duration idle);

    std::shared_ptr<PortHandle> m_handle;
    LineSettings m_settings;
    uint32_t m_rate = 0;
    std::vector<uint8_t> m_in;  // received, not yet read: [m_inPos, m_inEnd)
    size_t m_inPos = 0;
    size_t m_inEnd = 0;
    int m_stopFd = -1;
};

}  // namespace k4
