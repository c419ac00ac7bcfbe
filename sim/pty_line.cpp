#include "sim/pty_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace k4 {

namespace {

constexpr int IDLE_POLL_MS = 1000;
constexpr std::chrono::milliseconds HANGUP_DELAY{20};

}  // namespace

PtyLine::PtyLine(bool pace, size_t chunk, unsigned rate, Log log)
    : m_pace(pace), m_chunk(chunk), m_lineRate(rate), m_log(std::move(log)) {}

std::chrono::nanoseconds PtyLine::ByteTime() const {
    return std::chrono::nanoseconds(10'000'000'000ull / std::max(1u, m_lineRate));
}

std::chrono::nanoseconds PtyLine::Wait(Clock::time_point now,
                                       std::optional<Clock::time_point> wakeAt, bool& wantWrite) {
    wantWrite = false;
    if (!m_inbox.empty()) {
        const InRun& run = m_inbox.front();
        // Woken for every chunk of bytes, or the run's end: the module acts on whole frames
        // and packets, and a wake-up a byte would cost more than the line.
        const size_t upTo = std::min(run.bytes.size(), run.fed + Chunk());
        const Clock::time_point due = run.start + ByteTime() * static_cast<int64_t>(upTo);
        if (!wakeAt || due < *wakeAt)
            wakeAt = due;
    }
    if (m_pace && !m_pending.empty() && !m_chunkOnWire) {
        const SimOutput& o = m_pending.front();
        const size_t want = std::min(o.bytes.size() - m_offset, Chunk());
        m_nextChunk += ByteTime() * static_cast<int64_t>(want);
        m_chunkOnWire = true;
    }
    if (!m_pending.empty()) {
        if (m_pace && now < m_nextChunk) {
            if (!wakeAt || m_nextChunk < *wakeAt)
                wakeAt = m_nextChunk;
        } else {
            wantWrite = true;
        }
    }
    if (m_hangUpAt) {
        m_pending.clear();
        wantWrite = false;
        wakeAt = std::max(now + std::chrono::milliseconds(1), *m_hangUpAt);
    }
    // To the nanosecond: paced at 921,600 baud a packet takes 131 µs, a chunk 694 µs.
    std::chrono::nanoseconds wait = std::chrono::milliseconds(IDLE_POLL_MS);
    if (wakeAt)
        wait =
            std::clamp<std::chrono::nanoseconds>(*wakeAt - now, std::chrono::nanoseconds(0), wait);
    return wait;
}

void PtyLine::Received(const uint8_t* bytes, size_t length, unsigned hostRate,
                       Clock::time_point now, K4Module& module) {
    if (m_hangUpAt) {
        // The line is being cut: nothing more is answered.
    } else if (hostRate != m_lineRate) {
        if (!m_rateMismatchLogged && m_log)
            m_log("host at " + std::to_string(hostRate) + " baud, module at " +
                  std::to_string(m_lineRate) + ": received bytes are lost");
        m_rateMismatchLogged = true;
    } else {
        m_rateMismatchLogged = false;
        if (m_pace) {
            const Clock::time_point start = std::max(now, m_inLineFree);
            m_inLineFree = start + ByteTime() * static_cast<int64_t>(length);
            m_inbox.push_back(InRun{{bytes, bytes + length}, 0, start});
        } else {
            module.Feed(bytes, length);
        }
    }
}

void PtyLine::FeedArrived(Clock::time_point at, K4Module& module) {
    while (!m_inbox.empty()) {
        InRun& run = m_inbox.front();
        const auto arrived =
            static_cast<size_t>(std::max<int64_t>(0, (at - run.start) / ByteTime()));
        const size_t upTo = std::min(arrived, run.bytes.size());
        if (upTo > run.fed) {
            module.Feed(run.bytes.data() + run.fed, upTo - run.fed);
            run.fed = upTo;
        }
        if (run.fed < run.bytes.size())
            return;
        m_inbox.pop_front();
    }
}

bool PtyLine::Send(std::deque<SimOutput> output, int fd, Clock::time_point now) {
    if (m_pending.empty() && !output.empty())
        m_nextChunk = std::max(m_nextChunk, now);  // the line was idle until now
    for (auto& o : output) m_pending.push_back(std::move(o));
    return Write(fd, now);
}

bool PtyLine::Write(int fd, Clock::time_point now) {
    while (!m_pending.empty()) {
        SimOutput& o = m_pending.front();
        if (o.kind == SimOutput::SwitchRate) {
            // Kept here only: the termios of a pty's master side are its slave's, so
            // setting them would change the host's port under it.
            m_lineRate = BaudRateOfCode(o.baudCode);
            m_pending.pop_front();
            m_chunkOnWire = false;  // the next chunk is timed at the new rate
            continue;
        }
        if (o.kind == SimOutput::HangUp) {
            // Cut the line once the host has read what came before, so that it sees the
            // part of the reply and then the hang-up.
            m_hangUpAt = now + HANGUP_DELAY;
            m_pending.clear();
            break;
        }
        size_t want = o.bytes.size() - m_offset;
        if (m_pace) {
            want = std::min(want, Chunk());
            if (!m_chunkOnWire) {
                m_nextChunk += ByteTime() * static_cast<int64_t>(want);
                m_chunkOnWire = true;
            }
            if (now < m_nextChunk)
                break;
        }
        const ssize_t w = write(fd, o.bytes.data() + m_offset, want);
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return true;
            m_pending.clear();
            m_offset = 0;
            return false;
        }
        m_offset += static_cast<size_t>(w);
        m_chunkOnWire = false;  // delivered; the line is free from m_nextChunk on
        if (m_offset == o.bytes.size()) {
            m_pending.pop_front();
            m_offset = 0;
        }
    }
    return true;
}

}  // namespace k4
