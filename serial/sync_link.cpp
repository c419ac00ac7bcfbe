/*
 * Does the link's reads, writes and rate changes on the caller's thread, with a single
 * non-blocking descriptor behind them. ReadByte hands out the bytes of m_in and calls Fill only
 * once they have run out; Fill then waits in poll() and replaces the buffer with what one read()
 * brings. Calls that return a PortError report a link that is not open before they touch a
 * descriptor.
 */
#include "serial/sync_link.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "serial/internal/port_handle.h"
#include "serial/internal/sync_link_rate.h"
#include "serial/internal/terminal.h"

namespace k4 {

namespace {

// Rounded up: with 0.4 ms left, a 0 would make poll() return at once and Fill report a Timeout
// before the deadline. A deadline already passed gives 0, since poll() takes a negative count as a
// wait without end.
int MillisecondsUntil(SyncLink::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SyncLink::Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

}  // namespace

void SyncLink::Attach(int fd, uint32_t baudRate) {
    Close();
    m_handle = PortHandle::Adopt(fd);
    m_settings = LineSettings{};
    m_rate = baudRate;
}

PortError SyncLink::SetRate(uint32_t baudRate) {
    if (!m_handle)
        return LineError(PortErrorKind::Io, EBADF, "SetCommState()");
    // Worked on as a copy, so a refused rate leaves m_settings and m_rate as they were.
    LineSettings settings = m_settings;
    if (PortError e = SettingsAtRate(baudRate, settings))
        return e;
    if (PortError e = ApplyLineSettings(m_handle->fd(), settings, m_handle->Saved()))
        return e;
    m_settings = settings;
    m_rate = baudRate;
    return {};
}

PortError SyncLink::CheckRate(uint32_t baudRate) {
    if (!m_handle)
        return LineError(PortErrorKind::Io, EBADF, "SetCommState()");
    return ProbeRate(m_handle->fd(), m_settings, m_handle->Saved(), baudRate);
}

void SyncLink::DiscardInput() {
    // Bytes wait in two places, m_in and the system's input queue; what stayed in either would be
    // read as the start of the next reply.
    m_inPos = m_inEnd = 0;
    if (m_handle)
        tcflush(m_handle->fd(), TCIFLUSH);
}

PortError SyncLink::Write(const uint8_t* data, size_t length, Clock::time_point deadline) {
    if (!m_handle)
        return LineError(PortErrorKind::HungUp, 0, "write()");
    return WriteBefore(m_handle->fd(), data, length, deadline).error;
}

PortError SyncLink::Fill(Clock::time_point deadline, Clock::duration idle) {
    if (!m_handle)
        return LineError(PortErrorKind::HungUp, 0, "read()");
    const int fd = m_handle->fd();
    const auto now = Clock::now();
    if (now >= deadline)  // bytes that keep coming do not keep the reader past its deadline
        return LineError(PortErrorKind::Timeout, 0, "read()");
    // Compared as durations because idle defaults to the largest one, where now + idle would
    // overflow. With 500 ms to the deadline and an idle of 50 ms, the wait ends after 50 ms.
    if (idle < deadline - now)
        deadline = now + idle;
    // Wait first: a reply is rarely there yet when it is asked for, and a read that finds
    // nothing would only cost a call.
    for (;;) {
        pollfd in[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        const int r = poll(in, m_stopFd >= 0 ? 2 : 1, MillisecondsUntil(deadline));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoError(errno, "poll()", PortPhase::Line);
        }
        // Looked at before the data, so a stop wins over bytes that wait at the same time.
        if (m_stopFd >= 0 && (in[1].revents & POLLIN))
            return LineError(PortErrorKind::Stopped, 0, "read()");
        if (r == 0)
            return LineError(PortErrorKind::Timeout, 0, "read()");
        // A hang-up with bytes still waiting goes on to read(), so the end of a reply is not lost.
        if ((in[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(in[0].revents & POLLIN))
            return LineError(PortErrorKind::HungUp, EIO, "poll()");
        const ssize_t got = ::read(fd, m_in.data(), m_in.size());
        if (got > 0) {
            m_inPos = 0;
            m_inEnd = static_cast<size_t>(got);
            return {};
        }
        if (got == 0)  // end of file: the line hung up
            return LineError(PortErrorKind::HungUp, EIO, "read()");
        if (errno == EINTR || errno == EAGAIN)
            continue;
        return ErrnoError(errno, "read()", PortPhase::Line);
    }
}

}  // namespace k4
