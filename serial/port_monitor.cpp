// The window's port: its monitor thread, which performs every read and write of the line and
// hands what it receives over to the owner.
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "serial/internal/port_handle.h"
#include "serial/internal/serialport_impl.h"
#include "serial/internal/terminal.h"

namespace k4 {

namespace {

// Bytes taken from the input queue by one read.
constexpr size_t kReadChunk = 4096;

bool SeveralCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

}  // namespace

// Puts a message into the hand-over and wakes the owner, unless a wake-up is already on its way
// or wakeOwner is false (the message then goes with the next wake-up).
// Its number, or 0 when a stop was requested: the message is then given up.
uint64_t CSerialPort::Impl::Monitor::Post(int message, const uint8_t* data, size_t length,
                                          std::string text, bool wakeOwner) {
    bool wake = false;
    const uint64_t number =
        handOver->Put(message, comNumber, data, length, std::move(text), wakeOwner, wake);
    if (wake)
        owner->WakeOwner();
    return number;
}

// Puts a message into the hand-over and waits until the owner has handled it (and so every
// message before it). False when a stop was requested: the message is then given up.
bool CSerialPort::Impl::Monitor::Hand(int message, const uint8_t* data, size_t length,
                                      std::string text) {
    const uint64_t number = Post(message, data, length, std::move(text));
    if (number == 0)
        return false;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    handOver->AwaitHandled(number, watchOwner, start);
    watchOwner = severalCpus && Clock::now() - start <= kOwnerWatch;
    return !handOver->stopRequested;
}

bool CSerialPort::Impl::Monitor::ReportApiFailure(const char* operation, int err) {
    return Hand(WM_PORT_API_FAILURE, nullptr, 0, ApiFailureText(operation, err, comNumber));
}

// m_bMonitorAlive was set when the thread was started; the monitor clears it when it ends.
void CSerialPort::Impl::Monitor::MonitorMain() {
    const int fd = comm ? comm->fd() : -1;
    if (fd >= 0)
        PurgePort(fd);
    severalCpus = SeveralCpus();
    watchOwner = severalCpus;

    // Priority order: a stop request, then the port (readable, or hung up), then a write.
    pollfd waitSet[3] = {{stopRequest, POLLIN, 0}, {fd, POLLIN, 0}, {writeRequest, POLLIN, 0}};
    // The input queue was found empty just now and nothing was handed over since.
    bool inputDrained = false;
    for (;;) {
        if (TakeWriteOrIdle(inputDrained)) {
            // Queued while the monitor was handing over a run: nothing comes before it, so it
            // goes in this turn, without the write request's round trip through the wait.
            inputDrained = false;
            if (handOver->stopRequested || !SendPending())
                break;
            continue;
        }
        inputDrained = false;
        waitSet[1].fd = lineGone ? -1 : fd;
        for (auto& w : waitSet) w.revents = 0;
        const int ready = poll(waitSet, 3, -1);
        MarkAwake();
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Said, and the loop goes on: the monitor ends on a stop request only, so the link
            // keeps counting as open only while something still serves it.
            const int err = errno;
            lineGone = true;
            if (!ReportApiFailure("WaitCommEvent()", err) || !Hand(WM_PORT_LINE_GONE, nullptr, 0))
                break;
            continue;
        }
        if (waitSet[0].revents)
            break;
        if (waitSet[1].revents) {
            const DrainResult r = DrainInput();
            if (r.stopped)
                break;
            if (r.eventChar && (watchMask & EV_RXFLAG) && !Hand(WM_PORT_EVENTCHAR, nullptr, 0))
                break;
            int err = r.error;
            if (err == 0 && r.bytes == 0 && (waitSet[1].revents & (POLLHUP | POLLERR | POLLNVAL)))
                err = (waitSet[1].revents & POLLNVAL) ? EBADF : EIO;
            if (err != 0) {
                // The line is gone (adapter unplugged, other side closed): said once, then the
                // port is no longer read. Close and Open start afresh.
                lineGone = true;
                if (!ReportApiFailure("ReadFile()", err) || !Hand(WM_PORT_LINE_GONE, nullptr, 0))
                    break;
            }
            inputDrained = err == 0 && !r.eventChar;
            continue;
        }
        if (waitSet[2].revents && !SendPending())
            break;
    }
    comm.reset();
    port->m_bMonitorAlive = false;
}

// Reads the input queue empty. Each read takes what is waiting (up to a few KiB) and hands it
// over as one run; the owner gives the bytes to the receiver one at a time, in order, before
// the next read. The port is non-blocking, so a read that finds the queue empty says so
// (EAGAIN) and no separate query of the queue is needed.
CSerialPort::Impl::Monitor::DrainResult CSerialPort::Impl::Monitor::DrainInput() {
    DrainResult r;
    const int fd = comm->fd();
    uint8_t buffer[kReadChunk];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                r.error = errno;
            return r;
        }
        if (got == 0) {  // end of file: the line hung up
            r.error = EIO;
            return r;
        }
        const auto n = static_cast<size_t>(got);
        r.bytes += n;
        if (std::memchr(buffer, EVENT_CHAR, n))
            r.eventChar = true;
        if (!Hand(WM_PORT_RXCHAR_RUN, buffer, n)) {
            r.stopped = true;
            return r;
        }
    }
}

// Before the wait: true when a write queued while the monitor was awake is to go now, which is
// right after a drain that found the input queue empty (a line event would come first in the
// wait). Otherwise the monitor is marked asleep, so the next queued write signals the request,
// and a write already queued is signalled for the wait to serve in its order.
bool CSerialPort::Impl::Monitor::TakeWriteOrIdle(bool inputDrained) {
    std::lock_guard lock(port->m_csPortLock);
    if (port->m_bWritePending) {
        if (inputDrained)
            return true;
        if (!port->m_bWriteSignalled) {
            SignalEvent(writeRequest);
            port->m_bWriteSignalled = true;
        }
    }
    port->m_bMonitorAwake = false;
    return false;
}

void CSerialPort::Impl::Monitor::MarkAwake() {
    std::lock_guard lock(port->m_csPortLock);
    port->m_bMonitorAwake = true;
}

// Sends the write slot: reset the request, purge (the last write's bytes drain, the input is
// discarded), write, tell the owner.
// False when a stop was requested meanwhile.
bool CSerialPort::Impl::Monitor::SendPending() {
    {
        std::lock_guard lock(port->m_csPortLock);
        if (port->m_bWriteSignalled) {
            ResetEvent(writeRequest);
            port->m_bWriteSignalled = false;
        }
        port->m_bWritePending = false;
        const uint8_t* data = port->m_pOutBuffer.get();
        const size_t length = data ? static_cast<size_t>(port->m_nOutLength) : 0;
        out.assign(data, data + length);
    }

    PortError error;
    size_t sent = 0;
    const int fd = comm ? comm->fd() : -1;
    if (fd < 0) {
        error = ErrnoError(EBADF, "write()", PortPhase::Line);
    } else {
        const auto timeout =
            std::chrono::milliseconds(uint64_t{timeouts.WriteTotalTimeoutMultiplier} * out.size() +
                                      timeouts.WriteTotalTimeoutConstant);
        if (PurgeBeforeWrite(fd, std::chrono::steady_clock::now() + timeout, stopRequest))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        WriteResult w = WriteBefore(fd, out.data(), out.size(), deadline, stopRequest);
        if (w.error.kind == PortErrorKind::Stopped)
            return false;
        sent = w.sent;
        error = std::move(w.error);
    }
    // A write that ran out of time is no failed call: the short count is traced below.
    const bool failed = error && error.kind != PortErrorKind::Timeout;
    if (failed && !ReportApiFailure("WriteFile()", error.err))
        return false;
    if (failed && error.kind == PortErrorKind::HungUp && !lineGone) {
        // The line went away under the write (an adapter unplugged mid-download): the same loss
        // as a read meeting it, said once, and the port is no longer read.
        lineGone = true;
        if (!Hand(WM_PORT_LINE_GONE, nullptr, 0))
            return false;
    }
    if (sent != out.size())
        PortTrace("WARNING: WriteFile() error.. Bytes Sent: %zu; Message Length: %zu\n", sent,
                  out.size());
    // The owner is told, but the monitor does not wait for it here: the next message it hands
    // over is handled after this one, and the monitor waits for that. After a failed or short
    // write no reply may come to carry it, so the owner is woken for it in any case.
    const bool whole = !failed && sent == out.size();
    return Post(WM_PORT_WRITTEN, nullptr, 0, {}, !whole || owner->WakeForWritten()) != 0;
}

}  // namespace k4
