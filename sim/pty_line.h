// The module's side of the pseudo-terminal as the serving thread drives it: what the module
// sends, queued and written out (paced: in chunks, each once its last byte would have crossed
// the line), and what the host sends (paced: fed to the module a byte time a byte).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/k4_module.h"

namespace k4 {

class PtyLine {
  public:
    using Clock = K4Module::Clock;
    using Log = std::function<void(const std::string&)>;

    // pace and chunk as in SimPtyOptions; rate: the module's line rate at start.
    PtyLine(bool pace, size_t chunk, unsigned rate, Log log);

    unsigned LineRate() const { return m_lineRate; }

    // How long the serving thread may sleep from now, given the module's next deadline; sets
    // wantWrite when output waits for the terminal to take it.
    std::chrono::nanoseconds Wait(Clock::time_point now,
                                  std::optional<Clock::time_point> moduleDeadline, bool& wantWrite);
    // Bytes read from the host, who sends at hostRate: lost while the rates differ or the line
    // is being cut; else fed to the module, at once or (paced) as they arrive.
    void Received(const uint8_t* bytes, size_t length, unsigned hostRate, Clock::time_point now,
                  K4Module& module);
    // Feeds the module what has arrived by now (paced).
    void FeedArrived(Clock::time_point now, K4Module& module);
    // Queues the module's output and writes what the line lets through to fd. False when a
    // write failed (errno tells why); what was queued is dropped then.
    bool Send(std::deque<SimOutput> output, int fd, Clock::time_point now);
    // When a hang-up fault cuts the line, once the host has read what came before.
    std::optional<Clock::time_point> HangUpAt() const { return m_hangUpAt; }

  private:
    // A run of bytes the host sent (paced).
    struct InRun {
        std::vector<uint8_t> bytes;
        size_t fed = 0;
        Clock::time_point start;  // when its first byte began to arrive
    };

    std::chrono::nanoseconds ByteTime() const;  // a start bit, 8 data bits and a stop bit
    size_t Chunk() const { return std::max<size_t>(1, m_chunk); }
    bool Write(int fd, Clock::time_point now);

    const bool m_pace;
    const size_t m_chunk;
    unsigned m_lineRate;
    Log m_log;

    std::deque<SimOutput> m_pending;
    size_t m_offset = 0;  // bytes of m_pending.front() already written
    // Paced, a chunk is delivered once its last byte would have arrived: it goes on the wire
    // when the line is free (m_chunkOnWire; m_nextChunk is its end, or when the line became
    // free), and the host reads it at its end.
    Clock::time_point m_nextChunk = Clock::now();
    bool m_chunkOnWire = false;
    // Paced, what the host sends is taken at the line rate too: each run of bytes read goes on
    // the wire when the bytes before it are in, and each byte reaches the module a byte time
    // after the one before.
    std::deque<InRun> m_inbox;
    Clock::time_point m_inLineFree = Clock::now();
    bool m_rateMismatchLogged = false;
    std::optional<Clock::time_point> m_hangUpAt;
};

}  // namespace k4
