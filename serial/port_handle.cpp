#include "serial/internal/port_handle.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "serial/internal/released_ports.h"
#include "serial/port_access.h"

namespace k4 {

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
        busy("lock file", std::nullopt);
        if (error)
            error->notALock = std::move(lock.notALock);
        return nullptr;
    }

    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY)  // held in the terminal's exclusive mode
            return busy("open()", FindOpenerInProc(path));
        return fail(errno, "open()");  // the lock goes with `lock`
    }
    // A pseudo-terminal freed by a program of ours (a simulator that crashed, leaving its
    // COM<n> link) may since have been taken by another account: the device actually opened
    // must be this account's or root's.
    struct stat opened {};
    if (fstat(fd, &opened) == 0 && opened.st_uid != geteuid() && opened.st_uid != 0) {
        close(fd);
        fail(EACCES, "fstat()");
        if (error)
            error->foreignOwner = UserName(opened.st_uid);
        return nullptr;
    }
    // TIOCEXCL alone leaves a window between open and ioctl, and does not stop root: the
    // advisory lock refuses every other opener that asks for it, our own tool included.
    termios2 saved{};
    const char* step = nullptr;
    int exclusiveBefore = 0;  // set by another opener (root passes it): theirs to end
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        step = "flock()";
    } else if (!GetTermios2(fd, saved)) {
        step = "ioctl(TCGETS2)";
    } else if (ioctl(fd, TIOCGEXCL, &exclusiveBefore), ioctl(fd, TIOCEXCL) != 0) {
        step = "ioctl(TIOCEXCL)";
    }
    if (step) {
        const int err = errno;
        close(fd);
        if (err == EWOULDBLOCK || err == EBUSY)
            return busy(step, FindOpenerInProc(path));
        return fail(err, step);
    }
    // The exclusive mode stops later openers only: one that opened the device before us (a
    // terminal program, ModemManager probing a new modem) would share its bytes with us.
    if (std::optional<PortHolder> other = FindOpenerInProc(path)) {
        // Given up with the exclusive mode ended: left set, it would refuse every later opener
        // until the line's far end is reset.
        if (!exclusiveBefore)
            ioctl(fd, TIOCNXCL);
        close(fd);
        return busy("/proc", std::move(other));
    }
    std::shared_ptr<PortHandle> handle(new PortHandle(fd, saved, std::move(lock.lock)));
    // Low latency where the driver has the flag; a pseudo-terminal has no such call (ENOTTY),
    // and a driver that refuses it (EINVAL, EPERM) keeps its flags: neither stops the open.
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        const int previous = serial.flags;
        serial.flags |= ASYNC_LOW_LATENCY;
        if (ioctl(fd, TIOCSSERIAL, &serial) == 0)
            handle->m_savedSerialFlags = previous;
    }
    return handle;
}

PortHandle::PortHandle(int fd, const termios2& saved, std::unique_ptr<PortLock> lock)
    : m_fd(fd), m_saved(saved), m_lock(std::move(lock)) {
    m_released = RecordOpenPort(m_fd, m_saved, m_lock ? m_lock->Path().c_str() : "");
}

std::shared_ptr<PortHandle> PortHandle::Adopt(int fd) {
    std::shared_ptr<PortHandle> handle(new PortHandle(fd, termios2{}, nullptr));
    handle->m_terminal = false;
    return handle;
}

PortHandle::~PortHandle() {
    if (m_savedSerialFlags >= 0) {
        serial_struct serial{};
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

}  // namespace k4
