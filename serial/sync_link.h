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

#include "serial/serialport.h"

namespace k4 {

class PortHandle;

enum class LinkStatus {
    Ok,
    Timeout,  // the deadline passed first
    HungUp,   // the other side closed the line, or the adapter is gone
    Error,    // another I/O error (errno in LastError)
};

enum class OpenFailure {
    None,
    Missing,       // no such device
    Busy,          // held by another opener
    NoPermission,  // the device refuses this user
    Config,        // opened, but the line settings could not be applied
    Other,
};

class SyncLink {
  public:
    using Clock = std::chrono::steady_clock;

    SyncLink();
    ~SyncLink();
    SyncLink(const SyncLink&) = delete;
    SyncLink& operator=(const SyncLink&) = delete;

    // Opens the device at this rate with no parity, 8 data bits and 1 stop bit.
    OpenFailure Open(const std::string& devicePath, uint32_t baudRate);
    // The line follows the module to another rate.
    bool SetRate(uint32_t baudRate);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    uint32_t Rate() const { return m_rate; }
    int LastError() const { return m_lastError; }
    // The configuration call that failed (OpenFailure::Config).
    const std::string& FailedStep() const { return m_failedStep; }

    // Drops what was received and not yet read.
    void DiscardInput();
    LinkStatus Write(const uint8_t* data, size_t length, Clock::time_point deadline);
    // One byte, waiting for it until the deadline.
    LinkStatus ReadByte(uint8_t& byte, Clock::time_point deadline);

  private:
    LinkStatus Fill(Clock::time_point deadline);

    std::shared_ptr<PortHandle> m_handle;
    DCB m_settings;
    uint32_t m_rate = 0;
    int m_lastError = 0;
    std::string m_failedStep;
    std::vector<uint8_t> m_in;  // received, not yet read: [m_inPos, m_inEnd)
    size_t m_inPos = 0;
    size_t m_inEnd = 0;
};

}  // namespace k4
