#include "serial/serialport.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/errno_text.h"
#include "base/format.h"
#include "serial/configured_port.h"
#include "serial/internal/port_handle.h"
#include "serial/internal/serialport_impl.h"
#include "serial/internal/terminal.h"
#include "serial/port_map.h"

namespace k4 {

void PortTrace(const char* fmt, ...) {
    static const bool enabled = std::getenv("K4_TRACE") != nullptr;
    if (!enabled)
        return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

std::string ApiFailureText(const char* operation, int err, unsigned portNumber) {
    return StrFormat("WARNING:  %s Failed with the following error: \n%s\nPort: %u\n", operation,
                     ErrnoText(err).c_str(), portNumber);
}

void CSerialPort::Impl::RequestStop() {
    SignalEvent(m_hStopRequest);
    if (m_handOver)
        m_handOver->RequestStop();
}

// With the port lock held: the slot holds new bytes. A monitor that is awake takes them before it
// waits again; a sleeping one is woken by the write request.
void CSerialPort::Impl::SignalWriteLocked() {
    m_bWritePending = true;
    if (!m_bMonitorAwake && !m_bWriteSignalled) {
        SignalEvent(m_hWriteRequest);
        m_bWriteSignalled = true;
    }
}

// Stops the monitor, if there is one, and waits for it to end. A monitor waiting in the
// hand-over gives it up when the stop is requested, so this cannot deadlock with it.
bool CSerialPort::Impl::StopMonitor() {
    if (!m_pMonitorThread.joinable())
        return false;
    RequestStop();
    m_pMonitorThread.join();
    return true;
}

CSerialPort::CSerialPort(const PortMap& portMap) : m_pImpl(new Impl(portMap)) {}

CSerialPort::~CSerialPort() {
    Impl& p = *m_pImpl;
    p.StopMonitor();
    p.m_hComm.reset();
    if (p.m_hStopRequest >= 0)
        close(p.m_hStopRequest);
    if (p.m_hWriteRequest >= 0)
        close(p.m_hWriteRequest);
    PortTrace("Thread ended\n");
    delete m_pImpl;
}

BOOL CSerialPort::Open(IPortOwner* pPortOwner, unsigned portnr, const char* definition,
                       uint32_t watchMask, uint32_t outBufferSize) {
    Impl& p = *m_pImpl;
    if (portnr == 0 || pPortOwner == nullptr) {
        p.m_openFailure = ErrnoError(EINVAL, "Open()", PortPhase::Opening);
        return FALSE;
    }

    if (p.StopMonitor())
        PortTrace("Thread ended\n");

    ResetOrCreateEvent(p.m_hWriteRequest);
    ResetOrCreateEvent(p.m_hStopRequest);

    p.m_pNotifyWnd = pPortOwner;
    {
        std::lock_guard lock(p.m_csPortLock);
        p.m_pOutBuffer.reset(new uint8_t[outBufferSize]);
        p.m_nOutLength = 0;
        p.m_bWritePending = false;
        p.m_bWriteSignalled = false;
        p.m_bMonitorAwake = false;
    }
    p.m_nComNumber = portnr;
    p.m_nOutBufferSize = outBufferSize;
    p.m_dwWatchMask = watchMask;

    PortError configFailure;
    {
        std::lock_guard lock(p.m_csPortLock);
        p.m_hComm.reset();

        p.m_openFailure = {};
        const std::string device = p.portMap.DevicePath(portnr);
        if (device.empty()) {
            p.m_openFailure = ErrnoError(ENODEV, "DevicePath()", PortPhase::Opening);
            return FALSE;
        }
        ConfiguredPort configured = OpenConfiguredPort(device, definition);
        if (!configured.handle) {
            p.m_openFailure = std::move(configured.error);
            return FALSE;
        }
        p.m_hComm = std::move(configured.handle);
        p.m_lineSettings = configured.settings;
        // The descriptor is non-blocking and the monitor reads only what is already waiting,
        // so the read time-outs never come into play. The write time-outs bound how long a
        // write waits for the line to take its bytes: 1000 ms per byte plus 1000 ms.
        p.m_timeouts = {1000, 1000, 1000, 1000, 1000};
        // The watch mask needs no call: the monitor waits for the port to become readable and
        // recognises the event character in the bytes it reads.
        configFailure = std::move(configured.error);
    }
    PortTrace(
        "Initialisation for communicationport %u completed.\nUse Startmonitor to communicate.\n",
        portnr);
    // The box comes last: the operator may close or re-open the port while it is shown.
    if (configFailure) {
        errno = configFailure.err;
        ReportApiFailure(configFailure.step);
    }
    return TRUE;
}

BOOL CSerialPort::StartMonitor() {
    Impl& p = *m_pImpl;
    // One monitor per port: a previous one (stopped by Close) is waited for here.
    if (p.StopMonitor())
        ResetEvent(p.m_hStopRequest);
    if (p.m_hStopRequest < 0)
        ResetOrCreateEvent(p.m_hStopRequest);
    if (p.m_hWriteRequest < 0)
        ResetOrCreateEvent(p.m_hWriteRequest);
    if (p.m_hStopRequest < 0 || p.m_hWriteRequest < 0 || p.m_pNotifyWnd == nullptr)
        return FALSE;

    auto handOver = std::make_shared<HandOver>();
    Impl::Monitor monitor{&p,
                          p.m_hComm,
                          handOver,
                          p.m_pNotifyWnd,
                          p.m_nComNumber,
                          p.m_dwWatchMask,
                          p.m_timeouts,
                          p.m_hStopRequest,
                          p.m_hWriteRequest,
                          {},
                          true,
                          true};
    p.m_bMonitorAlive = true;
    try {
        p.m_pMonitorThread = std::thread([m = std::move(monitor)]() mutable { m.MonitorMain(); });
    } catch (const std::system_error&) {
        p.m_bMonitorAlive = false;
        return FALSE;
    }
    p.m_handOver = std::move(handOver);
    PortTrace("Thread started\n");
    return TRUE;
}

void CSerialPort::Close() {
    m_pImpl->RequestStop();
    m_pImpl->m_hComm.reset();
}

bool CSerialPort::IsOpen() const {
    return m_pImpl->m_hComm != nullptr;
}

void CSerialPort::QueueWrite(const uint8_t* data, size_t length) {
    QueueWriteReplacing(data, length);
}

bool CSerialPort::QueueWriteReplacing(const uint8_t* data, size_t length) {
    Impl& p = *m_pImpl;
    if (!p.m_hComm)
        return false;
    if (length > p.m_nOutBufferSize) {
        PortTrace("WARNING: %zu bytes do not fit the write buffer of %u bytes.\n", length,
                  p.m_nOutBufferSize);
        return false;
    }
    std::lock_guard lock(p.m_csPortLock);
    if (length > 0)
        std::memcpy(p.m_pOutBuffer.get(), data, length);
    p.m_nOutLength = static_cast<int>(length);
    const bool replaced = p.m_bWritePending;
    p.SignalWriteLocked();
    return replaced;
}

void CSerialPort::QueueText(const char* text) {
    Impl& p = *m_pImpl;
    if (!p.m_hComm || text == nullptr)
        return;
    const size_t length = std::strlen(text);
    if (length + 1 > p.m_nOutBufferSize) {
        PortTrace("WARNING: %zu bytes do not fit the write buffer of %u bytes.\n", length + 1,
                  p.m_nOutBufferSize);
        return;
    }
    std::lock_guard lock(p.m_csPortLock);
    std::memcpy(p.m_pOutBuffer.get(), text, length + 1);
    p.m_nOutLength = static_cast<int>(length);
    p.SignalWriteLocked();
}

void CSerialPort::DispatchPortMessage(const std::function<void(const PortMessage&)>& fn) {
    HandOver::Dispatch(m_pImpl->m_handOver, fn);
}

bool CSerialPort::LineTakesRate(uint32_t rate) {
    const std::shared_ptr<PortHandle> handle = m_pImpl->m_hComm;
    if (!handle)
        return true;
    const PortError refused =
        ProbeRate(handle->fd(), m_pImpl->m_lineSettings, handle->Saved(), rate);
    if (!refused)
        return true;
    errno = refused.err;
    ReportApiFailure(refused.step);
    return false;
}

void CSerialPort::ReportApiFailure(const char* operation) {
    const std::string text = ApiFailureText(operation, errno, m_pImpl->m_nComNumber);
    if (m_pImpl->m_pNotifyWnd)
        m_pImpl->m_pNotifyWnd->ShowApiFailure(text);
}

uint32_t CSerialPort::WatchMask() const {
    return m_pImpl->m_dwWatchMask;
}

// The record's numbers are the plain settings' own.
static_assert(static_cast<uint8_t>(Parity::None) == NOPARITY &&
              static_cast<uint8_t>(Parity::Odd) == ODDPARITY &&
              static_cast<uint8_t>(Parity::Even) == EVENPARITY &&
              static_cast<uint8_t>(Parity::Mark) == MARKPARITY &&
              static_cast<uint8_t>(Parity::Space) == SPACEPARITY);
static_assert(static_cast<uint8_t>(StopBits::One) == ONESTOPBIT &&
              static_cast<uint8_t>(StopBits::OneAndHalf) == ONE5STOPBITS &&
              static_cast<uint8_t>(StopBits::Two) == TWOSTOPBITS);

DCB CSerialPort::LineSettings() const {
    const k4::LineSettings& s = m_pImpl->m_lineSettings;
    DCB dcb;
    dcb.BaudRate = s.rate;
    dcb.ByteSize = s.dataBits;
    dcb.Parity = static_cast<uint8_t>(s.parity);
    dcb.StopBits = static_cast<uint8_t>(s.stopBits);
    dcb.EvtChar = s.eventChar;
    dcb.fRtsControl = s.rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    return dcb;
}

uint32_t CSerialPort::OutBufferSize() const {
    return m_pImpl->m_nOutBufferSize;
}

bool CSerialPort::MonitorAlive() const {
    return m_pImpl->m_bMonitorAlive.load();
}

const PortError& CSerialPort::LastOpenFailure() const {
    return m_pImpl->m_openFailure;
}

}  // namespace k4
