/*
 * Maps errno values to error kinds and turns a filled PortError into one line of text. ErrnoError
 * builds the record through KindOfErrno; a caller may then add the device, holder, lock file or
 * foreign owner, and PortErrorText chooses its wording by which of these are set.
 */
#include "serial/port_error.h"

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "base/format.h"

namespace k4 {

std::string NotALockText(const NotALock& file) {
    return "the lock folder holds something that is not a lock: " + file.path + ", owned by " +
           file.owner;
}

std::string ForeignDeviceText(const std::string& device, const std::string& owner) {
    return device + " belongs to another account (" + owner +
           "), not to this account or root: not used";
}

PortErrorKind KindOfErrno(int err, PortPhase phase) {
    if (err == 0)
        return PortErrorKind::None;
    // A device lost in use is a hang-up: ENODEV gives HungUp here but Missing below. EACCES or
    // EBUSY on an open line is plain Io.
    if (phase == PortPhase::Line) {
        switch (err) {
            case EIO:
            case ENXIO:
            case ENODEV:
                return PortErrorKind::HungUp;
            default:
                return PortErrorKind::Io;
        }
    }
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return PortErrorKind::Missing;
        case EBUSY:
        // flock() with LOCK_NB reports a lock held elsewhere this way.
        case EWOULDBLOCK:
            return PortErrorKind::Busy;
        case EACCES:
        case EPERM:
        case EROFS:
            return PortErrorKind::NoPermission;
        case ENOTTY:
            return PortErrorKind::NotATerminal;
        default:
            return PortErrorKind::Io;
    }
}

PortError ErrnoError(int err, const char* step, PortPhase phase) {
    PortError error;
    error.kind = KindOfErrno(err, phase);
    error.err = err;
    // Only the pointer is kept, so step must outlive the error, as a string literal does.
    error.step = step;
    return error;
}

std::string PortErrorText(const PortError& error) {
    const std::string device = error.device.empty() ? std::string() : error.device + ": ";
    const char* step = error.step ? error.step : "the port";
    // Tested before the kind: such an error carries NoPermission from EACCES, and the switch would
    // report only a failed step. The text names the device itself, so the prefix is left out.
    if (!error.foreignOwner.empty())
        return ForeignDeviceText(error.device, error.foreignOwner);
    switch (error.kind) {
        case PortErrorKind::None:
            return device + "no error";
        case PortErrorKind::Busy:
            // Goes before the holder, which an open may have filled in as well.
            if (error.notALock)
                return device + NotALockText(*error.notALock);
            if (error.holder && !error.holder->program.empty())
                return device + StrFormat("in use by %s (pid %ld)", error.holder->program.c_str(),
                                          error.holder->pid);
            if (error.holder)
                return device + StrFormat("in use by another program (pid %ld)", error.holder->pid);
            return device + kUnknownHolderText;
        case PortErrorKind::Timeout:
            return device + step + " timed out";
        case PortErrorKind::Stopped:
            return device + step + " stopped: a stop was requested";
        case PortErrorKind::HungUp:
            return device + step + ": the line hung up";
        default:
            return device + step + " failed: " + ErrnoText(error.err);
    }
}

}  // namespace k4
