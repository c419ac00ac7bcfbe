/*
 * Opens a serial line for this program alone, sets it up through the Linux terminal calls and
 * writes to it under a deadline. OpenConfiguredPort ties the parts together: it gets a PortHandle
 * from OpenExclusive, reads the current settings, lays the definition text over them and applies
 * the result. The handle owns the descriptor, the lock and the settings found at the open, and its
 * destructor puts things back. The functions that parse and apply settings return false with the
 * cause in errno, to be read before another call changes it; opening and writing report through
 * PortError.
 */
#include "serial/serialport_posix.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "serial/port_release.h"

namespace k4 {

namespace {

struct StandardRate {
    uint32_t rate;
    speed_t code;
};

// Rates with a Bxxx constant; any other rate goes as a number with BOTHER.
constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// 0 stands for "no constant". It cannot clash with an entry, because the table leaves out B0, the
// hang-up code.
speed_t RateCode(uint32_t rate) {
    for (const auto& r : kStandardRates)
        if (r.rate == rate)
            return r.code;
    return 0;
}

// Lets a check refuse its input in one statement, with errno set as a failed system call would
// leave it.
bool Fail(int err) {
    errno = err;
    return false;
}

// Folds ASCII letters only, so the result does not depend on the process locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool ParseRate(std::string_view v, uint32_t& rate) {
    // Nine digits at most keep the sum within 32 bits: 999999999 fits, while ten digits could pass
    // 4294967295. Leading zeros count too, so 0000009600 is refused for its length.
    if (v.empty() || v.size() > 9)
        return false;
    uint32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (n == 0)
        return false;
    rate = n;
    return true;
}

}  // namespace

// Takes the guards in order: lock file, open, flock, exclusive mode, then a look for earlier
// openers. Until the handle exists, an early return after the open has to close the descriptor by
// hand, while the lock goes when `lock` leaves scope. Returns null on failure, with the error
// filled in if the caller passed one.
std::shared_ptr<PortHandle> PortHandle::OpenExclusive(const std::string& path, PortError* error) {
    auto fail = [&](int err, const char* step) {
        if (error) {
            *error = ErrnoError(err, step, PortPhase::Opening);
            error->device = path;
        }
        return nullptr;
    };
    // A holder nobody could name is this process itself (another port object of ours), or a
    // program this account cannot see (PortErrorText says so).
    auto busy = [&](const char* step, std::optional<PortHolder> who) {
        if (error) {
            *error = ErrnoError(EBUSY, step, PortPhase::Opening);
            error->device = path;
            error->holder = who ? std::move(who) : FindOpenerHere(path);
        }
        return nullptr;
    };
    if (error)
        *error = {};

    // The conventions of the serial tools first: a live lock of another program wins. Without
    // a lock folder we may write to, the look through /proc below is the only guard.
    PortLock::Result lock = PortLock::Acquire(path);
    if (lock.outcome == PortLock::Outcome::Busy)
        return busy("lock file", lock.holder);
    if (lock.outcome == PortLock::Outcome::NotALock) {
        // The busy report comes first because it replaces the whole error; notALock set before it
        // would be lost.
        busy("lock file", std::nullopt);
        if (error)
            error->notALock = std::move(lock.notALock);
        return nullptr;
    }

    // O_NOCTTY keeps the line from becoming our controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for carrier and later reads from blocking. O_CLOEXEC stops a program we
    // start from inheriting the descriptor and holding the port after we close it.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY)  // held in the terminal's exclusive mode
            return busy("open()", FindOpenerInProc(path));
        return fail(errno, "open()");  // the lock goes with `lock`
    }
    // TIOCEXCL alone leaves a window between open and ioctl, and does not stop root: the
    // advisory lock refuses every other opener that asks for it, our own tool included.
    termios2 saved{};
    const char* step = nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        step = "flock()";
    } else if (!GetTermios2(fd, saved)) {
        step = "ioctl(TCGETS2)";
    } else if (ioctl(fd, TIOCEXCL) != 0) {
        step = "ioctl(TIOCEXCL)";
    }
    if (step) {
        // Saved first, since close() may change errno.
        const int err = errno;
        close(fd);
        // flock() reports a lock held elsewhere as EWOULDBLOCK. That is a port in use, so its
        // holder is looked up; other errors are passed on as they are.
        if (err == EWOULDBLOCK || err == EBUSY)
            return busy(step, FindOpenerInProc(path));
        return fail(err, step);
    }
    // The exclusive mode stops later openers only: one that opened the device before us (a
    // terminal program, ModemManager probing a new modem) would share its bytes with us.
    if (std::optional<PortHolder> other = FindOpenerInProc(path)) {
        close(fd);
        return busy("/proc", std::move(other));
    }
    // From here the handle owns the descriptor and the lock, and its destructor does the clean-up.
    std::shared_ptr<PortHandle> handle(new PortHandle(fd, saved, std::move(lock.lock)));
    // Low latency where the driver has the flag; a pseudo-terminal has no such call (ENOTTY),
    // and a driver that refuses it (EINVAL, EPERM) keeps its flags: neither stops the open.
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        const int previous = serial.flags;
        serial.flags |= ASYNC_LOW_LATENCY;
        // The old flags are kept only when the change went through, so the destructor has nothing
        // to undo on a driver that refused it or had the flag already.
        if (ioctl(fd, TIOCSSERIAL, &serial) == 0)
            handle->m_savedSerialFlags = previous;
    }
    return handle;
}

PortHandle::PortHandle(int fd, const termios2& saved, std::unique_ptr<PortLock> lock)
    : m_fd(fd), m_saved(saved), m_lock(std::move(lock)) {
    // The slot number is kept for the destructor. It is -1 when the table is full: the port works
    // as usual, and ForgetOpenPort ignores that value.
    m_released = RecordOpenPort(m_fd, m_saved, m_lock ? m_lock->Path().c_str() : "");
}

// Wraps a descriptor opened elsewhere, with no lock. The handle owns it from here and closes it,
// but with m_terminal off the destructor neither restores line settings nor ends the exclusive
// mode, as neither was read or taken here.
std::shared_ptr<PortHandle> PortHandle::Adopt(int fd) {
    std::shared_ptr<PortHandle> handle(new PortHandle(fd, termios2{}, nullptr));
    handle->m_terminal = false;
    return handle;
}

// The slot must be given up before close(): the descriptor number can be reused at once, and a
// signal handler would then act on another file. The lock goes last, so a program waiting for it
// finds the port already closed.
PortHandle::~PortHandle() {
    if (m_savedSerialFlags >= 0) {
        serial_struct serial{};
        // Reads the driver's record afresh and replaces the flags alone, so other fields changed
        // since the open are kept.
        if (ioctl(m_fd, TIOCGSERIAL, &serial) == 0) {
            serial.flags = m_savedSerialFlags;
            ioctl(m_fd, TIOCSSERIAL, &serial);
        }
    }
    ForgetOpenPort(m_released);
    if (m_terminal) {
        SetTermios2(m_fd, m_saved);
        ioctl(m_fd, TIOCNXCL);
    }
    close(m_fd);
    m_lock.reset();
}

// Reads blank-separated key=value pairs, such as "baud=9600 parity=n data=8 stop=1", over the
// values already in dcb. Keys ignore case, a key left out keeps its value, and a repeated key
// takes the last one. The work is done on a copy, so a bad token anywhere leaves dcb as it was.
// Null text, or text without a pair, fails with EINVAL.
bool BuildCommDCB(const char* definition, DCB& dcb) {
    if (definition == nullptr)
        return Fail(EINVAL);
    DCB d = dcb;
    std::string_view rest(definition);
    bool any = false;
    while (true) {
        const size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const size_t end = rest.find_first_of(" \t");
        const std::string_view token = rest.substr(0, end);
        // The last token may have no blank after it: end is then npos, and emptying the rest ends
        // the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);

        const size_t eq = token.find('=');
        if (eq == std::string_view::npos)
            return Fail(EINVAL);
        const std::string_view key = token.substr(0, eq);
        const std::string_view value = token.substr(eq + 1);
        if (EqualsNoCase(key, "baud")) {
            if (!ParseRate(value, d.BaudRate))
                return Fail(EINVAL);
        } else if (EqualsNoCase(key, "parity")) {
            if (value.size() != 1)
                return Fail(EINVAL);
            switch (value[0]) {
                case 'n':
                case 'N':
                    d.Parity = NOPARITY;
                    break;
                case 'e':
                case 'E':
                    d.Parity = EVENPARITY;
                    break;
                case 'o':
                case 'O':
                    d.Parity = ODDPARITY;
                    break;
                case 'm':
                case 'M':
                    d.Parity = MARKPARITY;
                    break;
                case 's':
                case 'S':
                    d.Parity = SPACEPARITY;
                    break;
                default:
                    return Fail(EINVAL);
            }
        } else if (EqualsNoCase(key, "data")) {
            if (value.size() != 1 || value[0] < '5' || value[0] > '8')
                return Fail(EINVAL);
            d.ByteSize = static_cast<uint8_t>(value[0] - '0');
        } else if (EqualsNoCase(key, "stop")) {
            if (value == "1") {
                d.StopBits = ONESTOPBIT;
            } else if (value == "1.5") {
                d.StopBits = ONE5STOPBITS;
            } else if (value == "2") {
                d.StopBits = TWOSTOPBITS;
            } else {
                return Fail(EINVAL);
            }
        } else {
            return Fail(EINVAL);
        }
        any = true;
    }
    if (!any)
        return Fail(EINVAL);
    dcb = d;
    return true;
}

// Allows 2% either way, since a driver can only make rates its clock divides to. For 115200 the
// slack is 2304, so 112896 to 117504 pass; below 50 the slack is 0 and the rate must match
// exactly. The sums are done in 64 bits, so they cannot wrap.
bool RateKept(uint32_t asked, uint32_t got) {
    const uint64_t slack = asked / 50;
    return uint64_t{got} + slack >= asked && got <= asked + slack;
}

bool GetCommState(int fd, DCB& dcb) {
    termios2 t{};
    if (!GetTermios2(fd, t))
        return false;
    // The full record is kept so that ComposeTermios can carry over the bits DCB has no field for.
    dcb.tio = t;
    dcb.BaudRate = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            dcb.ByteSize = 5;
            break;
        case CS6:
            dcb.ByteSize = 6;
            break;
        case CS7:
            dcb.ByteSize = 7;
            break;
        default:
            dcb.ByteSize = 8;
            break;
    }
    // With CMSPAR the parity bit is fixed and PARODD picks its level: set for mark, clear for
    // space. Without it PARODD picks odd or even.
    if (!(t.c_cflag & PARENB)) {
        dcb.Parity = NOPARITY;
    } else if (t.c_cflag & CMSPAR) {
        dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
        dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    // CSTOPB does not tell 1.5 from 2, so a line set to 1.5 stop bits reads back as TWOSTOPBITS.
    dcb.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    return true;
}

// Starts from dcb.tio, so flags not touched here stay as the device had them. An unknown parity is
// found only after t has been partly changed, so t is to be used on success only.
bool ComposeTermios(const DCB& dcb, termios2& t) {
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8)
        return Fail(EINVAL);
    t = dcb.tio;
    // Raw: no line editing, echo, signals, translation or software flow control.
    t.c_iflag &= ~static_cast<uint32_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<uint32_t>(OPOST);
    t.c_lflag &= ~static_cast<uint32_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect does not count as
    // hung up; CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    static constexpr uint32_t kSizes[] = {CS5, CS6, CS7, CS8};
    // 8 data bits give index 3, CS8. The range check at the top keeps the index inside the table.
    t.c_cflag |= kSizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
        case NOPARITY:
            break;
        case ODDPARITY:
            t.c_cflag |= PARENB | PARODD;
            break;
        case EVENPARITY:
            t.c_cflag |= PARENB;
            break;
        case MARKPARITY:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case SPACEPARITY:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            return Fail(EINVAL);
    }
    // The kernel knows 1 and 2 stop bits only. 1.5 is asked for with CSTOPB: the 8250 family
    // and most USB adapters send 1.5 stop bits for it with 5 data bits, 2 otherwise.
    if (dcb.StopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;
    // With VMIN at 1, a non-blocking read of an empty queue fails with EAGAIN instead of returning
    // 0, so the monitor can take 0 for a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // The rate: a Bxxx code when there is one, otherwise BOTHER with the rate as a number. The
    // rate bits are cleared first, so going back to a standard rate drops BOTHER.
    t.c_cflag &= ~(KERNEL_CBAUD | KERNEL_CIBAUD);
    const speed_t code = RateCode(dcb.BaudRate);
    t.c_cflag |= code != 0 ? static_cast<uint32_t>(code) : KERNEL_BOTHER;
    t.c_ispeed = dcb.BaudRate;
    t.c_ospeed = dcb.BaudRate;
    return true;
}

bool SetCommState(int fd, const DCB& dcb) {
    termios2 before{};
    termios2 t{};
    if (!ComposeTermios(dcb, t) || !GetTermios2(fd, before) || !SetTermios2(fd, t))
        return false;
    // A driver may accept the call and still run at another rate, so the settings are read back
    // and the rate compared.
    termios2 back{};
    if (!GetTermios2(fd, back))
        return false;
    if (!RateKept(dcb.BaudRate, back.c_ospeed)) {
        // The old settings go back before errno is set, so this call cannot overwrite the EINVAL.
        SetTermios2(fd, before);
        return Fail(EINVAL);
    }

    if (dcb.fRtsControl == RTS_CONTROL_ENABLE) {
        const int rts = TIOCM_RTS;
        // A pseudo-terminal has no modem lines and says so.
        if (ioctl(fd, TIOCMBIS, &rts) != 0 && errno != EINVAL && errno != ENOTTY)
            return false;
    }
    return true;
}

// Tries the rate on the live line, as only the driver can tell whether it keeps it. Framing and
// the rest come from dcb, while the settings put back afterwards are those read at the start, so
// the line runs at the trial rate for a moment.
bool ProbeRate(int fd, const DCB& dcb, uint32_t rate) {
    termios2 before{};
    if (!GetTermios2(fd, before))
        return false;
    DCB probe = dcb;
    probe.BaudRate = rate;
    if (!SetCommState(fd, probe))
        return false;  // the settings are back as they were
    if (!SetTermios2(fd, before))
        return false;
    return true;
}

// A port that opened but refused its settings comes back with both handle and error set: test the
// handle for "open" and the error for "configured". The settings start from what the device had,
// so a definition of "baud=9600" alone leaves the framing as found.
ConfiguredPort OpenConfiguredPort(const std::string& path, const char* definition) {
    ConfiguredPort port;
    port.handle = PortHandle::OpenExclusive(path, &port.error);
    if (!port.handle)
        return port;
    const int fd = port.handle->fd();
    auto fail = [&](const char* step) {
        // Takes errno as it stands, so this has to run straight after the failed call.
        port.error = {PortErrorKind::Config, errno, step, {}, path, {}};
    };
    if (!GetCommState(fd, port.settings)) {
        fail("GetCommState()");
    } else {
        port.settings.EvtChar = EVENT_CHAR;
        port.settings.fRtsControl = RTS_CONTROL_ENABLE;
        if (!BuildCommDCB(definition, port.settings)) {
            fail("BuildCommDCB()");
        } else if (!SetCommState(fd, port.settings)) {
            fail("SetCommState()");
        }
    }
    // Bytes queued up to now may have been received under the old settings, so they are dropped.
    PurgePort(fd);
    return port;
}

bool PurgePort(int fd) {
    return tcflush(fd, TCIOFLUSH) == 0;
}

// Waits until the driver's output queue is empty, so that an earlier write is not cut off, then
// discards the waiting input. A driver that cannot report its queue counts as empty. Once the
// deadline has passed, both directions are discarded, unsent bytes included.
bool PurgeBeforeWrite(int fd, std::chrono::steady_clock::time_point deadline, int stopFd) {
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            tcflush(fd, TCIFLUSH);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            tcflush(fd, TCIOFLUSH);
            return true;
        }
        pollfd p{stopFd, POLLIN, 0};
        // Serves as the 1 ms pause between looks at the queue. Without a stop descriptor it
        // watches nothing and just sleeps.
        const int r = poll(&p, stopFd >= 0 ? 1 : 0, 1);
        if (r > 0 && (p.revents & POLLIN))
            return false;
    }
}

// Writes until all bytes are taken, the deadline passes, a stop is requested or the line fails.
// The count in sent holds in each case, so after an error it tells how much the driver took; that
// is not yet proof that it left the line. A length of 0 returns at once without error.
WriteResult WriteBefore(int fd, const uint8_t* data, size_t length,
                        std::chrono::steady_clock::time_point deadline, int stopFd) {
    WriteResult w;
    while (w.sent < length) {
        const ssize_t n = write(fd, data + w.sent, length - w.sent);
        if (n > 0) {
            w.sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            w.error = ErrnoError(errno, "write()", PortPhase::Line);
            return w;
        }
        // The line takes no more for now: wait for room, within the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Rounding up matters here: 0.3 ms left becomes 1 ms, where rounding down would report the
        // time-out early.
        if (left <= 0) {
            w.error = LineError(PortErrorKind::Timeout, 0, "write()");
            return w;
        }
        pollfd wait[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        // The cap keeps the value within poll's int. After a wake-up or a signal the time left is
        // worked out anew, so interruptions do not extend the deadline.
        if (poll(wait, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 1 << 30))) <
            0) {
            if (errno == EINTR)
                continue;
            w.error = ErrnoError(errno, "poll()", PortPhase::Line);
            return w;
        }
        // The stop request is looked at only while the line takes no more. It goes before the
        // hang-up check, so stopping on a dead line is reported as a stop, not a failure.
        if (stopFd >= 0 && wait[1].revents) {
            w.error = LineError(PortErrorKind::Stopped, 0, "write()");
            return w;
        }
        if (wait[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            w.error = LineError(PortErrorKind::HungUp, EIO, "poll()");
            return w;
        }
    }
    return w;
}

}  // namespace k4
