#include <cerrno>

#include "base/errno_text.h"
#include "base/format.h"

// The C runtime of Windows has words of its own for errno values ("Resource device" for
// EBUSY): the texts here are those of the GNU C library, so that a message reads the same on
// both systems.
namespace k4 {

std::string ErrnoText(int err) {
    static const struct {
        int err;
        const char* text;
    } kTexts[] = {
        {EPERM, "Operation not permitted"},
        {ENOENT, "No such file or directory"},
        {EINTR, "Interrupted system call"},
        {EIO, "Input/output error"},
        {ENXIO, "No such device or address"},
        {EBADF, "Bad file descriptor"},
        {EAGAIN, "Resource temporarily unavailable"},
        {ENOMEM, "Cannot allocate memory"},
        {EACCES, "Permission denied"},
        {EBUSY, "Device or resource busy"},
        {EEXIST, "File exists"},
        {EXDEV, "Invalid cross-device link"},
        {ENODEV, "No such device"},
        {ENOTDIR, "Not a directory"},
        {EISDIR, "Is a directory"},
        {EINVAL, "Invalid argument"},
        {EMFILE, "Too many open files"},
        {ENOTTY, "Inappropriate ioctl for device"},
        {EFBIG, "File too large"},
        {ENOSPC, "No space left on device"},
        {EROFS, "Read-only file system"},
        {EPIPE, "Broken pipe"},
        {ENAMETOOLONG, "File name too long"},
        {ENOSYS, "Function not implemented"},
        {ENOTEMPTY, "Directory not empty"},
        {ETIMEDOUT, "Connection timed out"},
        {ECANCELED, "Operation canceled"},
    };
    for (const auto& t : kTexts)
        if (t.err == err)
            return t.text;
    return StrFormat("Unknown error %d", err);
}

}  // namespace k4
