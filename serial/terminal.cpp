/*
 * Translates LineSettings to and from the kernel's termios2, and sends or discards bytes within a
 * deadline. ComposeTermios only computes; ApplyLineSettings writes its result to the descriptor,
 * then reads it back to see which rate the driver took, and ProbeRate does the same but restores
 * the earlier settings. The purge and write functions poll a stop descriptor beside the port, so a
 * waiting call can be ended from elsewhere; a negative one means there is none. A default
 * PortError means success and tests false.
 */
#include "serial/internal/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// Returns 0 for a rate without a constant. B0 has that value too but is not in the table, so 0 is
// unambiguous.
speed_t RateCode(uint32_t rate) {
    for (const auto& r : kStandardRates)
        if (r.rate == rate)
            return r.code;
    return 0;
}

// A refused line setting, as the call that applies it says it.
PortError Refused(int err) {
    return LineError(PortErrorKind::Config, err, "SetCommState()");
}

}  // namespace

// Allows a deviation of 2 percent, rounded down: for 115200 the slack is 2304, so 112896 to 117504
// pass. Below 50 the slack is 0 and the rate must match exactly. The sums are made in 64 bits so
// that a rate near the 32-bit limit cannot wrap.
bool RateKept(uint32_t asked, uint32_t got) {
    const uint64_t slack = asked / 50;
    return uint64_t{got} + slack >= asked && got <= asked + slack;
}

// Takes the rate from the output side alone. If the descriptor cannot be read, settings keeps its
// old values.
PortError ReadLineSettings(int fd, LineSettings& settings) {
    termios2 t{};
    if (!GetTermios2(fd, t))
        return LineError(PortErrorKind::Config, errno, "GetCommState()");
    settings.rate = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            settings.dataBits = 5;
            break;
        case CS6:
            settings.dataBits = 6;
            break;
        case CS7:
            settings.dataBits = 7;
            break;
        // CSIZE masks two bits, so CS8 is the one value left here.
        default:
            settings.dataBits = 8;
            break;
    }
    // PARENB comes first because PARODD and CMSPAR have no effect without it. With CMSPAR set,
    // PARODD selects mark instead of odd.
    if (!(t.c_cflag & PARENB)) {
        settings.parity = Parity::None;
    } else if (t.c_cflag & CMSPAR) {
        settings.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    } else {
        settings.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    }
    // CSTOPB stands for both 1.5 and 2 stop bits, so a port set to 1.5 reads back as Two.
    settings.stopBits = (t.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    return {};
}

// Works on memory only. Call it before touching the port: t must not be used after an error, since
// an unknown parity is found when t is already half filled.
PortError ComposeTermios(const LineSettings& settings, const termios2& base, termios2& t) {
    if (settings.rate == 0 || settings.dataBits < 5 || settings.dataBits > 8)
        return Refused(EINVAL);
    // Flags that are not named below keep their value from base.
    t = base;
    // Raw: no line editing, echo, signals, translation or software flow control.
    t.c_iflag &= ~static_cast<uint32_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<uint32_t>(OPOST);
    t.c_lflag &= ~static_cast<uint32_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL makes the driver ignore the carrier line, so a device that does not raise it can
    // still be used; without CREAD nothing would be received.
    t.c_cflag |= CLOCAL | CREAD;
    static constexpr uint32_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The range check at the top keeps the index within 0 to 3: 5 data bits give 0, 8 give 3.
    t.c_cflag |= kSizes[settings.dataBits - 5];
    switch (settings.parity) {
        case Parity::None:
            break;
        case Parity::Odd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            t.c_cflag |= PARENB;
            break;
        case Parity::Mark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            return Refused(EINVAL);
    }
    // The kernel knows 1 and 2 stop bits only. 1.5 is asked for with CSTOPB: the 8250 family
    // and most USB adapters send 1.5 stop bits for it with 5 data bits, 2 otherwise.
    if (settings.stopBits != StopBits::One)
        t.c_cflag |= CSTOPB;
    // A blocking read returns as soon as one byte is there, and no timer runs. With VMIN 0 a read
    // without data would return 0, which looks like end of file.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // The rate: a Bxxx code when there is one, otherwise BOTHER with the rate as a number. The
    // rate bits are cleared first, so going back to a standard rate drops BOTHER.
    t.c_cflag &= ~(KERNEL_CBAUD | KERNEL_CIBAUD);
    const speed_t code = RateCode(settings.rate);
    // For example 9600 goes as B9600, while 250000 is not in the table and goes as BOTHER with
    // 250000 in the speed fields.
    t.c_cflag |= code != 0 ? static_cast<uint32_t>(code) : KERNEL_BOTHER;
    t.c_ispeed = settings.rate;
    t.c_ospeed = settings.rate;
    return {};
}

// A driver may accept the call and still choose another rate, so success is decided by reading the
// settings back. Asked for 921600 and given 460800, the difference exceeds the slack of 18432, and
// the call ends with EINVAL.
PortError ApplyLineSettings(int fd, const LineSettings& settings, const termios2& base) {
    termios2 before{};
    termios2 t{};
    if (PortError e = ComposeTermios(settings, base, t))
        return e;
    // The old settings are read before the new ones are written, as they are needed to go back if
    // the rate is not kept.
    if (!GetTermios2(fd, before) || !SetTermios2(fd, t))
        return Refused(errno);
    termios2 back{};
    if (!GetTermios2(fd, back))
        return Refused(errno);
    if (!RateKept(settings.rate, back.c_ospeed)) {
        SetTermios2(fd, before);
        return Refused(EINVAL);
    }

    // TIOCMBIS raises RTS and leaves the other modem lines alone. With rtsOn false, RTS stays as
    // it is.
    if (settings.rtsOn) {
        const int rts = TIOCM_RTS;
        // A pseudo-terminal has no modem lines and says so.
        if (ioctl(fd, TIOCMBIS, &rts) != 0 && errno != EINVAL && errno != ENOTTY)
            return Refused(errno);
    }
    return {};
}

// Tries a rate without leaving the port on it. Success means that the driver kept the rate and
// that the earlier settings were written back.
PortError ProbeRate(int fd, const LineSettings& settings, const termios2& base, uint32_t rate) {
    termios2 before{};
    if (!GetTermios2(fd, before))
        return Refused(errno);
    LineSettings probe = settings;
    probe.rate = rate;
    if (PortError e = ApplyLineSettings(fd, probe, base))
        return e;  // the settings are back as they were
    if (!SetTermios2(fd, before))
        return Refused(errno);
    return {};
}

// Discards both input not yet read and output not yet sent.
PortError PurgePort(int fd) {
    if (tcflush(fd, TCIOFLUSH) != 0)
        return ErrnoError(errno, "tcflush()", PortPhase::Line);
    return {};
}

// Lets pending output leave first, then discards the input that came in meanwhile. At the deadline
// the remaining output is discarded too, and this still counts as success. A descriptor that
// cannot tell its queue length is treated as having nothing queued.
PortError PurgeBeforeWrite(int fd, std::chrono::steady_clock::time_point deadline, int stopFd) {
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            tcflush(fd, TCIFLUSH);
            return {};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            tcflush(fd, TCIOFLUSH);
            return {};
        }
        pollfd p{stopFd, POLLIN, 0};
        // The poll is also the pause between two looks at the queue: it lasts at most 1 ms, and
        // with no stop descriptor it is a plain sleep.
        const int r = poll(&p, stopFd >= 0 ? 1 : 0, 1);
        if (r > 0 && (p.revents & POLLIN))
            return LineError(PortErrorKind::Stopped, 0, "write()");
    }
}

// The count in sent is right on failure too, so the caller can tell how much the port took. The
// descriptor must be non-blocking, or write() itself could wait past the deadline. The first write
// is tried before the clock is read, so even an expired deadline sends what fits at once.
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
        // The time left was rounded up, so 0.3 ms still counts as 1 ms and poll is not called with
        // 0 while time remains.
        if (left <= 0) {
            w.error = LineError(PortErrorKind::Timeout, 0, "write()");
            return w;
        }
        pollfd wait[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        // poll takes an int, so a far deadline is cut to 2^30 ms; the loop then works out the rest
        // anew.
        if (poll(wait, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 1 << 30))) <
            0) {
            if (errno == EINTR)
                continue;
            w.error = ErrnoError(errno, "poll()", PortPhase::Line);
            return w;
        }
        // A stop wins over a hang-up reported by the same poll. Closing the other end of the stop
        // descriptor counts as well, since no particular event is asked for.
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
