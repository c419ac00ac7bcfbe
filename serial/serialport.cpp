#include "serial/serialport.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "protocol/text.h"
#include "serial/configured_port.h"
#include "serial/internal/port_handle.h"
#include "serial/internal/terminal.h"
#include "serial/port_map.h"

namespace k4 {

namespace {

// Debug trace: to stderr when K4_TRACE is set, nowhere otherwise.
void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* fmt, ...) {
    static const bool enabled = std::getenv("K4_TRACE") != nullptr;
    if (!enabled)
        return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

// An eventfd stands for a manual-reset event: it stays readable until it is reset.
void SignalEvent(int fd) {
    if (fd < 0)
        return;
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ResetEvent(int fd) {
    uint64_t count;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void ResetOrCreateEvent(int& fd) {
    if (fd >= 0) {
        ResetEvent(fd);
    } else {
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
}

// The meeting point of one monitor with the user-interface thread. The monitor puts its
// messages in, oldest first, and the owner takes them all at its next wake-up and handles them in
// that order. The monitor waits until a run of received bytes (and every other message but
// WM_PORT_WRITTEN) has been handled before it goes on; it does not wait for WM_PORT_WRITTEN,
// which therefore may share a wake-up with the run that follows it.
struct HandOver {
    struct Entry {
        uint64_t number = 0;
        int message = 0;
        unsigned portNumber = 0;
        std::vector<uint8_t> bytes;
        std::string text;
    };

    std::mutex mutex;
    std::condition_variable handled_cv;
    // The monitor is to stop; waiting messages are given up. Written under the mutex; read
    // without it where a late answer only costs a turn.
    std::atomic<bool> stopRequested{false};
    std::vector<Entry> waiting;  // put in by the monitor, not yet taken by the owner
    bool wakePosted = false;     // the owner has been woken and has not taken them yet
    uint64_t posted = 0;         // number of the latest message put in
    // Number of the latest message the owner has handled. Written under the mutex; the monitor
    // also watches it without the mutex for a short while before it sleeps (see Hand).
    std::atomic<uint64_t> handled{0};
    uint64_t awaited = 0;  // number the monitor waits for, 0 when it does not wait

    void RequestStop() {
        {
            std::lock_guard lock(mutex);
            stopRequested = true;
        }
        handled_cv.notify_all();
    }
};

// Bytes taken from the input queue by one read.
constexpr size_t kReadChunk = 4096;

// How long the monitor watches for the owner's answer before it sleeps. A download answers
// each reply with the next packet within a few tens of microseconds; sleeping for that answer
// costs two thread switches (the monitor's and its wake-up), watching costs less and answers
// sooner. The monitor watches only where it does not keep the owner from a CPU, and only while
// the owner's last answer came within this time (a long run, a busy window or a box makes it
// sleep at once).
constexpr std::chrono::microseconds kOwnerWatch{100};

bool SeveralCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

std::string ApiFailureText(const char* operation, int err, unsigned portNumber) {
    char buffer[256];
    const char* system = strerror_r(err, buffer, sizeof buffer);
    return StrFormat("WARNING:  %s Failed with the following error: \n%s\nPort: %u\n", operation,
                     system, portNumber);
}

struct CSerialPort::Impl {
    explicit Impl(const PortMap& map) : portMap(map) {}

    // The monitor thread's own view of the port: its copy of the port handle (it releases it on
    // its way out), the hand-over it shares with the user-interface thread, and copies of what
    // Open stored.
    struct Monitor {
        Impl* port;
        std::shared_ptr<PortHandle> comm;
        std::shared_ptr<HandOver> handOver;
        IPortOwner* owner;
        unsigned comNumber;
        uint32_t watchMask;
        COMMTIMEOUTS timeouts;
        int stopRequest;
        int writeRequest;
        std::vector<uint8_t> out;
        // Watch for the owner's answer before sleeping (see kOwnerWatch); cleared when only one
        // CPU is ours, and while the owner answers slowly.
        bool watchOwner = true;
        bool severalCpus = true;
        // The line is gone (said once, by whichever of a read or a write met it first): the
        // port is no longer read.
        bool lineGone = false;

        struct DrainResult {
            bool stopped = false;
            bool eventChar = false;
            size_t bytes = 0;
            int error = 0;
        };

        void MonitorMain();
        DrainResult DrainInput();
        bool TakeWriteOrIdle(bool inputDrained);
        void MarkAwake();
        bool SendPending();
        uint64_t Post(int message, const uint8_t* data, size_t length, std::string text = {},
                      bool wakeOwner = true);
        bool Hand(int message, const uint8_t* data, size_t length, std::string text = {});
        bool ReportApiFailure(const char* operation, int err);
    };

    bool StopMonitor();
    void RequestStop();
    void SignalWriteLocked();

    const PortMap& portMap;
    int m_nOutLength = 0;
    std::shared_ptr<PortHandle> m_hComm;
    std::thread m_pMonitorThread;
    std::mutex m_csPortLock;  // the write slot: the buffer, its length and the three flags below
    bool m_bWritePending = false;    // bytes queued and not yet taken by the monitor
    bool m_bWriteSignalled = false;  // the write request eventfd is signalled
    // The monitor is awake and looks at the slot before it waits again: a queued write needs no
    // signal.
    bool m_bMonitorAwake = false;
    std::atomic<bool> m_bMonitorAlive{false};
    int m_hWriteRequest = -1;
    int m_hStopRequest = -1;
    COMMTIMEOUTS m_timeouts;
    k4::LineSettings m_lineSettings;
    IPortOwner* m_pNotifyWnd = nullptr;
    unsigned m_nComNumber = 0;
    std::unique_ptr<uint8_t[]> m_pOutBuffer;
    uint32_t m_dwWatchMask = 0;
    uint32_t m_nOutBufferSize = 0;
    std::shared_ptr<HandOver> m_handOver;  // of the latest monitor
    PortError m_openFailure;
};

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
    Trace("Thread ended\n");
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
        Trace("Thread ended\n");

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
    Trace("Initialisation for communicationport %u completed.\nUse Startmonitor to communicate.\n",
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
    Trace("Thread started\n");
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
        Trace("WARNING: %zu bytes do not fit the write buffer of %u bytes.\n", length,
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
        Trace("WARNING: %zu bytes do not fit the write buffer of %u bytes.\n", length + 1,
              p.m_nOutBufferSize);
        return;
    }
    std::lock_guard lock(p.m_csPortLock);
    std::memcpy(p.m_pOutBuffer.get(), text, length + 1);
    p.m_nOutLength = static_cast<int>(length);
    p.SignalWriteLocked();
}

void CSerialPort::DispatchPortMessage(const std::function<void(const PortMessage&)>& fn) {
    // fn may run a nested event loop in which the port is closed, re-opened or destroyed: after
    // it returns, only these locals are touched.
    const std::shared_ptr<HandOver> handOver = m_pImpl->m_handOver;
    if (!handOver)
        return;
    std::vector<HandOver::Entry> batch;
    {
        std::lock_guard lock(handOver->mutex);
        handOver->wakePosted = false;
        if (handOver->stopRequested)
            return;
        batch.swap(handOver->waiting);
    }

    struct Release {
        HandOver& h;
        uint64_t n;
        ~Release() {
            bool wake = false;
            {
                std::lock_guard lock(h.mutex);
                h.handled.store(n);
                wake = h.awaited != 0 && n >= h.awaited;
            }
            // Only the message the monitor waits for wakes it, not one handled before it.
            if (wake)
                h.handled_cv.notify_all();
        }
    };
    for (HandOver::Entry& entry : batch) {
        // A handler that closed or re-opened the link gave up the rest.
        if (handOver->stopRequested)
            return;
        PortMessage msg;
        msg.message = entry.message;
        msg.portNumber = entry.portNumber;
        msg.bytes = entry.bytes;
        msg.text = std::move(entry.text);
        Release release{*handOver, entry.number};
        fn(msg);
    }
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

// ---- the monitor thread

// Puts a message into the hand-over and wakes the owner, unless a wake-up is already on its way
// or wakeOwner is false (the message then goes with the next wake-up).
// Its number, or 0 when a stop was requested: the message is then given up.
uint64_t CSerialPort::Impl::Monitor::Post(int message, const uint8_t* data, size_t length,
                                          std::string text, bool wakeOwner) {
    uint64_t number = 0;
    bool wake = false;
    {
        std::lock_guard lock(handOver->mutex);
        if (handOver->stopRequested)
            return 0;
        HandOver::Entry& entry = handOver->waiting.emplace_back();
        entry.message = message;
        entry.portNumber = comNumber;
        entry.bytes.assign(data, data + length);
        entry.text = std::move(text);
        number = entry.number = ++handOver->posted;
        wake = wakeOwner && !handOver->wakePosted;
        handOver->wakePosted = handOver->wakePosted || wake;
    }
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
    bool answered = false;
    if (watchOwner) {
        const auto until = start + kOwnerWatch;
        while (!(answered = handOver->handled.load() >= number) && !handOver->stopRequested &&
               Clock::now() < until)
            CpuRelax();
    }
    if (!answered) {
        std::unique_lock lock(handOver->mutex);
        handOver->awaited = number;
        handOver->handled_cv.wait(
            lock, [&] { return handOver->handled >= number || handOver->stopRequested; });
        handOver->awaited = 0;
    }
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
        Trace("WARNING: WriteFile() error.. Bytes Sent: %zu; Message Length: %zu\n", sent,
              out.size());
    // The owner is told, but the monitor does not wait for it here: the next message it hands
    // over is handled after this one, and the monitor waits for that. After a failed or short
    // write no reply may come to carry it, so the owner is woken for it in any case.
    const bool whole = !failed && sent == out.size();
    return Post(WM_PORT_WRITTEN, nullptr, 0, {}, !whole || owner->WakeForWritten()) != 0;
}

}  // namespace k4
