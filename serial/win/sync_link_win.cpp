#include <algorithm>
#include <cerrno>

#include "serial/internal/sync_link_rate.h"
#include "serial/sync_link.h"
#include "serial/win/win_port.h"

namespace k4 {

namespace {

DWORD MillisecondsUntil(SyncLink::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SyncLink::Clock::now());
    return static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

// The stop "descriptor" of this build is the stop event's handle: a kernel handle's value
// fits in 32 bits on 64-bit Windows, which makes it safe to carry in an int.
HANDLE StopEvent(int stopFd) {
    return stopFd < 0 ? nullptr : reinterpret_cast<HANDLE>(static_cast<intptr_t>(stopFd));
}

// Ends an overlapped call that is still under way, and waits until the system lets go of its
// buffer; the bytes it moved before it ended.
DWORD CancelAndWait(HANDLE port, OVERLAPPED& ov) {
    DWORD done = 0;
    CancelIoEx(port, &ov);
    if (!GetOverlappedResult(port, &ov, &done, TRUE))
        return 0;
    return done;
}

}  // namespace

void SyncLink::Attach(int, uint32_t) {
    // A socket pair standing in for the line is a test of the Linux build only.
    Close();
}

PortError SyncLink::SetRate(uint32_t baudRate) {
    if (!m_handle)
        return LineError(PortErrorKind::Io, EBADF, "SetCommState()");
    LineSettings settings = m_settings;
    if (PortError e = SettingsAtRate(baudRate, settings))
        return e;
    if (PortError e = ApplyDcb(m_handle->port, settings)) {
        ApplyDcb(m_handle->port, m_settings);
        return e;
    }
    m_settings = settings;
    m_rate = baudRate;
    return {};
}

PortError SyncLink::CheckRate(uint32_t baudRate) {
    if (!m_handle)
        return LineError(PortErrorKind::Io, EBADF, "SetCommState()");
    LineSettings probe = m_settings;
    probe.rate = baudRate;
    const PortError e = ApplyDcb(m_handle->port, probe);
    if (PortError back = ApplyDcb(m_handle->port, m_settings); back && !e)
        return back;
    return e;
}

void SyncLink::DiscardInput() {
    m_inPos = m_inEnd = 0;
    if (m_handle)
        PurgeComm(m_handle->port, PURGE_RXCLEAR);
}

PortError SyncLink::Write(const uint8_t* data, size_t length, Clock::time_point deadline) {
    if (!m_handle)
        return LineError(PortErrorKind::HungUp, 0, "write()");
    const HANDLE port = m_handle->port;
    while (length > 0) {
        OVERLAPPED ov{};
        ov.hEvent = m_handle->writeDone;
        ResetEvent(ov.hEvent);
        DWORD done = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, 1 << 20));
        if (!WriteFile(port, data, chunk, &done, &ov)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING)
                return WinError(error, "WriteFile()", PortPhase::Line);
            if (WaitForSingleObject(ov.hEvent, MillisecondsUntil(deadline)) != WAIT_OBJECT_0) {
                CancelAndWait(port, ov);
                return LineError(PortErrorKind::Timeout, 0, "write()");
            }
            if (!GetOverlappedResult(port, &ov, &done, FALSE))
                return WinError(GetLastError(), "WriteFile()", PortPhase::Line);
        }
        data += done;
        length -= done;
        if (length > 0 && Clock::now() >= deadline)
            return LineError(PortErrorKind::Timeout, 0, "write()");
    }
    return {};
}

PortError SyncLink::Fill(Clock::time_point deadline, Clock::duration idle) {
    if (!m_handle)
        return LineError(PortErrorKind::HungUp, 0, "read()");
    const HANDLE port = m_handle->port;
    const auto now = Clock::now();
    if (now >= deadline)  // bytes that keep coming do not keep the reader past its deadline
        return LineError(PortErrorKind::Timeout, 0, "read()");
    if (idle < deadline - now)
        deadline = now + idle;
    const HANDLE stop = StopEvent(m_stopFd);
    // The read returns once bytes have come (the port's time-outs say so); the wait is on the
    // read and the stop event together, and the read is cancelled on a stop or the time-out.
    // WaitCommEvent is of no use here: under Wine on a pseudo-terminal it returns at once with
    // an empty mask.
    if (stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
        return LineError(PortErrorKind::Stopped, 0, "read()");
    OVERLAPPED ov{};
    ov.hEvent = m_handle->readDone;
    ResetEvent(ov.hEvent);
    DWORD got = 0;
    if (!ReadFile(port, m_in.data(), static_cast<DWORD>(m_in.size()), &got, &ov)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING)
            return WinError(error, "ReadFile()", PortPhase::Line);
        const HANDLE waits[2] = {ov.hEvent, stop};
        const DWORD r =
            WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, MillisecondsUntil(deadline));
        if (r == WAIT_OBJECT_0) {
            if (!GetOverlappedResult(port, &ov, &got, FALSE))
                return WinError(GetLastError(), "ReadFile()", PortPhase::Line);
        } else {
            const DWORD waitError = GetLastError();
            got = CancelAndWait(port, ov);
            if (r == WAIT_OBJECT_0 + 1)
                return LineError(PortErrorKind::Stopped, 0, "read()");
            if (r != WAIT_TIMEOUT)
                return WinError(waitError, "WaitForMultipleObjects()", PortPhase::Line);
            if (got == 0)
                return LineError(PortErrorKind::Timeout, 0, "read()");
            // else the bytes came as the wait ended
        }
    }
    // A read waits for its first byte (the port's time-outs): one that ends with none has met
    // the end of the line.
    if (got == 0)
        return LineError(PortErrorKind::HungUp, EIO, "ReadFile()");
    m_inPos = 0;
    m_inEnd = got;
    return {};
}

}  // namespace k4
