// One port's conversation with the module: open the port, send frames and packets, read
// replies by the same header check as the window's receiver, all against time-outs. A
// many-port run has one session per worker thread; sessions share only the printer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ctl/print/printer.h"
#include "ctl/results.h"
#include "protocol/data_packet.h"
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

    // deadline: the overall limit of every command (--deadline) in place of its own.
    Session(Printer& printer, std::string port, std::chrono::milliseconds timeout,
            std::optional<Clock::duration> deadline = std::nullopt);

    // The port is "COM<n>" (through the port map) or a device path. Opening has a bound of its
    // own (OPEN_LIMIT): an open that blocks (a lock file that is a FIFO) is left behind, and
    // the port it may still get is let go of at once. The command's overall limit
    // (CommandLimit) starts once the port is open.
    std::optional<Failure> Open(uint32_t baudRate);
    // --baud: a rate of the list, or "auto": the rates of the list are tried with the user
    // count, 115200 first, and the command goes on at the one the module answers at.
    std::optional<Failure> Open(const std::string& baud);
    void Close() { m_link.Close(); }

    // The command ends, whatever the module does, by this time from now (a download sets its
    // own, longer one); --deadline, when given, in place of either.
    void LimitTo(Clock::duration limit);
    Clock::time_point Overall() const { return m_overall; }

    // What the module is left with if the program is stopped now, said in the port's error.
    // Set for the guard's life; without one the last command sent is named.
    using StopState = std::function<std::string()>;
    class StopStateGuard {
      public:
        StopStateGuard(Session& s, StopState state) : m_s(s), m_old(std::move(s.m_stopState)) {
            m_s.m_stopState = std::move(state);
        }
        ~StopStateGuard() { m_s.m_stopState = std::move(m_old); }
        StopStateGuard(const StopStateGuard&) = delete;
        StopStateGuard& operator=(const StopStateGuard&) = delete;

      private:
        Session& m_s;
        StopState m_old;
    };
    // The failure of a stopped command: 128 + the signal, and the state the module is left in.
    Failure StoppedFailure() const;
    // Waits until then, unless the program is stopped or the overall limit comes first.
    std::optional<Failure> Pause(Clock::time_point until);

    const std::string& Port() const { return m_port; }
    Printer& Out() { return m_printer; }
    SyncLink& Link() { return m_link; }
    std::chrono::milliseconds Timeout() const { return m_timeout; }
    // When the next sign of progress is due: the time-out from now, within the overall limit.
    Clock::time_point Deadline() const { return std::min(Clock::now() + m_timeout, m_overall); }

    // Drops stale input, then writes the bytes.
    std::optional<Failure> Send(const uint8_t* data, size_t length, bool discardInput = true);
    std::optional<Failure> Send(const CommandFrame& frame) {
        return Send(frame.data(), frame.size());
    }

    // The next valid reply, its header begun before the deadline. Bytes before a start mark are
    // dropped; after an invalid header, reading starts over from the first start mark after its
    // first byte, as the window's receiver does. Once a header is in, each next byte is waited
    // for up to the time-out, within the overall limit, however long the reply. An open-ended
    // reply (0x31) ends after a pause of the time-out, never a shorter one: a success only when
    // its bytes then form a whole packet (marks right); one that fills the buffer is a failure.
    Expected<Reply> ReadReply(Clock::time_point deadline, const TrailerProgress& progress = {});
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
    std::optional<Failure> FindRate();
    // The reply the reader holds, copied out; the reader starts on the next one.
    Reply TakeReply();
    // The data packet an open-ended reply holds so far.
    DataPacket OpenEndedPacket() const;
    Failure OverallFailure(const std::string& waitingFor) const;

    Printer& m_printer;
    std::string m_port;
    std::chrono::milliseconds m_timeout;
    Clock::time_point m_overall = Clock::time_point::max();
    Clock::duration m_overallLimit{};
    std::optional<Clock::duration> m_fixedLimit;
    StopState m_stopState;
    int m_lastCode = -1;  // of the last frame sent
    SyncLink m_link;
    std::string m_device;
    std::function<std::string()> m_leftState;
    // Left uninitialised: the reader writes each byte before it reads it, and a session that
    // reads short replies touches only the buffer's first pages.
    std::unique_ptr<uint8_t[]> m_buffer{new uint8_t[MAX_REPLY_SIZE]};
    ReplyReader m_reader{m_buffer.get(), MAX_REPLY_SIZE};
};

// The device a port name stands for: COM<n> through the port map, serial:<number> through the
// adapters' serial numbers, a /dev path as it is; "" for a COM number the map does not have, a
// serial number that no adapter or several have, or a name of none of these forms.
std::string DevicePathOf(const std::string& port);

// A refusal: the module's result code, named.
Failure Refused(const std::string& what, uint8_t code, bool downloadFamily = false);

}  // namespace k4::ctl
