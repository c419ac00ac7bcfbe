#include "serial/sync_link.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "serial/serialport_posix.h"

namespace k4 {

namespace {

constexpr size_t kReadChunk = 4096;

int MillisecondsUntil(SyncLink::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SyncLink::Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

std::string Definition(uint32_t baudRate) {
    return LineDefinition(std::to_string(baudRate), "NONE", "8", "1");
}

}  // namespace

SyncLink::SyncLink() : m_in(kReadChunk) {}

SyncLink::~SyncLink() = default;

OpenFailure SyncLink::Open(const std::string& devicePath, uint32_t baudRate) {
    Close();
    const std::string definition = Definition(baudRate);
    ConfiguredPort port = OpenConfiguredPort(devicePath, definition.c_str());
    if (port.error) {
        m_lastError = port.error.err;
        switch (port.error.kind) {
            case PortErrorKind::Missing:
                return OpenFailure::Missing;
            case PortErrorKind::Busy:
                return OpenFailure::Busy;
            case PortErrorKind::NoPermission:
                return OpenFailure::NoPermission;
            case PortErrorKind::Config:
                m_failedStep = port.error.step;
                return OpenFailure::Config;
            default:
                return OpenFailure::Other;
        }
    }
    m_handle = std::move(port.handle);
    m_settings = port.settings;
    m_rate = baudRate;
    m_inPos = m_inEnd = 0;
    return OpenFailure::None;
}

bool SyncLink::SetRate(uint32_t baudRate) {
    if (!m_handle)
        return false;
    DCB settings = m_settings;
    const std::string definition = Definition(baudRate);
    if (!BuildCommDCB(definition.c_str(), settings) || !SetCommState(m_handle->fd(), settings)) {
        m_lastError = errno;
        return false;
    }
    m_settings = settings;
    m_rate = baudRate;
    return true;
}

void SyncLink::Close() {
    m_handle.reset();
    m_inPos = m_inEnd = 0;
}

void SyncLink::DiscardInput() {
    m_inPos = m_inEnd = 0;
    if (m_handle)
        tcflush(m_handle->fd(), TCIFLUSH);
}

LinkStatus SyncLink::Write(const uint8_t* data, size_t length, Clock::time_point deadline) {
    if (!m_handle)
        return LinkStatus::HungUp;
    const WriteResult w = WriteBefore(m_handle->fd(), data, length, deadline);
    switch (w.error.kind) {
        case PortErrorKind::None:
            return LinkStatus::Ok;
        case PortErrorKind::Timeout:
            return LinkStatus::Timeout;
        default:
            break;
    }
    m_lastError = w.error.err;
    return w.error.kind == PortErrorKind::HungUp ? LinkStatus::HungUp : LinkStatus::Error;
}

LinkStatus SyncLink::Fill(Clock::time_point deadline) {
    if (!m_handle)
        return LinkStatus::HungUp;
    const int fd = m_handle->fd();
    // Wait first: a reply is rarely there yet when it is asked for, and a read that finds
    // nothing would only cost a call.
    for (;;) {
        pollfd in{fd, POLLIN, 0};
        const int r = poll(&in, 1, MillisecondsUntil(deadline));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            return LinkStatus::Error;
        }
        if (r == 0)
            return LinkStatus::Timeout;
        if ((in.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(in.revents & POLLIN)) {
            m_lastError = EIO;
            return LinkStatus::HungUp;
        }
        const ssize_t got = ::read(fd, m_in.data(), m_in.size());
        if (got > 0) {
            m_inPos = 0;
            m_inEnd = static_cast<size_t>(got);
            return LinkStatus::Ok;
        }
        if (got == 0) {  // end of file: the line hung up
            m_lastError = EIO;
            return LinkStatus::HungUp;
        }
        if (errno == EINTR || errno == EAGAIN)
            continue;
        m_lastError = errno;
        return errno == EIO || errno == ENXIO || errno == ENODEV ? LinkStatus::HungUp
                                                                 : LinkStatus::Error;
    }
}

LinkStatus SyncLink::ReadByte(uint8_t& byte, Clock::time_point deadline) {
    if (m_inPos == m_inEnd) {
        const LinkStatus s = Fill(deadline);
        if (s != LinkStatus::Ok)
            return s;
    }
    byte = m_in[m_inPos++];
    return LinkStatus::Ok;
}

}  // namespace k4
