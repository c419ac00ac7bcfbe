// One port's conversation with the module: open the port, send frames and packets, read
// replies by the same header check as the window's receiver, all against time-outs. A
// many-port run has one session per worker thread; sessions share only the printer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ctl/printer.h"
#include "ctl/results.h"
#include "protocol/reply.h"
#include "protocol/reply_reader.h"
#include "serial/sync_link.h"

namespace k4::ctl {

struct Reply {
    ReplyHeader header;
    std::vector<uint8_t> trailer;  // the bytes after the header
    // The payload of the data packet in the trailer: between its start mark and check byte.
    const uint8_t* Payload() const { return trailer.data() + 1; }
    size_t PayloadSize() const { return trailer.size() >= 3 ? trailer.size() - 3 : 0; }
};

template <class T>
using Expected = std::variant<T, Failure>;

// Called while a long reply comes in: bytes of the trailer so far, and its length.
using TrailerProgress = std::function<void(uint64_t done, uint64_t total)>;

class Session {
  public:
    using Clock = std::chrono::steady_clock;

    Session(Printer& printer, std::string port, std::chrono::milliseconds timeout);

    // The port is "COM<n>" (through the port map) or a device path.
    std::optional<Failure> Open(uint32_t baudRate);
    void Close() { m_link.Close(); }

    const std::string& Port() const { return m_port; }
    Printer& Out() { return m_printer; }
    SyncLink& Link() { return m_link; }
    std::chrono::milliseconds Timeout() const { return m_timeout; }
    Clock::time_point Deadline() const { return Clock::now() + m_timeout; }

    // Drops stale input, then writes the bytes.
    std::optional<Failure> Send(const uint8_t* data, size_t length, bool discardInput = true);
    std::optional<Failure> Send(const CommandFrame& frame) {
        return Send(frame.data(), frame.size());
    }

    // The next valid reply before the deadline. Bytes before a start mark are dropped; after an
    // invalid header, reading starts over from the first start mark after its first byte, as
    // the window's receiver does. An open-ended reply (0x31) takes every byte until the line has
    // been quiet for quietGap.
    Expected<Reply> ReadReply(Clock::time_point deadline, const TrailerProgress& progress = {},
                              std::chrono::milliseconds quietGap = std::chrono::milliseconds(300));
    // Replies until one with this code; others are noted and skipped.
    Expected<Reply> ReadReplyTo(uint8_t code, Clock::time_point deadline,
                                const TrailerProgress& progress = {});
    // Sends the frame and reads the reply with its code.
    Expected<Reply> Transact(const CommandFrame& frame, const TrailerProgress& progress = {});

    // A lost line: "the adapter was unplugged" when the device is gone, the hang-up text
    // otherwise, followed by what LeftState says (when set).
    Failure LinkFailure(const PortError& error, const std::string& waitingFor) const;
    // What the module is left with when the line is lost in the middle of a command; {} clears
    // it. The command that sets it clears it before it returns.
    void SetLeftState(std::function<std::string()> state) { m_leftState = std::move(state); }

  private:
    // The reply the reader holds, copied out; the reader starts on the next one.
    Reply TakeReply();

    Printer& m_printer;
    std::string m_port;
    std::chrono::milliseconds m_timeout;
    SyncLink m_link;
    std::string m_device;
    std::function<std::string()> m_leftState;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(MAX_REPLY_SIZE);
    ReplyReader m_reader{m_buffer.data(), m_buffer.size()};
};

// The device a port name stands for: COM<n> through the port map, a /dev path as it is; "" for
// a COM number the map does not have or a name of neither form.
std::string DevicePathOf(const std::string& port);

// The system's text for an error number (thread-safe).
std::string ErrorText(int err);

// A refusal: the module's result code, named.
Failure Refused(const std::string& what, uint8_t code, bool downloadFamily = false);

}  // namespace k4::ctl
