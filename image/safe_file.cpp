#include "image/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "base/errno_text.h"

namespace k4 {

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A new, empty file beside the destination; -1 with errno when the directory refuses it.
int CreateTemporary(const std::filesystem::path& target, std::string& tmpPath) {
    static std::atomic<unsigned> s_serial{0};
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + target.filename().string() + ".tmp" +
                                 std::to_string(::getpid()) + "-" + std::to_string(s_serial++);
        tmpPath = (dir / name).string();
        const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void SyncDirectory(const std::filesystem::path& target) {
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);  // best effort: the new file is complete either way
    ::close(fd);
}

// Extended attributes (an ACL among them) that a replacement would not carry over.
bool HasExtendedAttributes(const std::string& path) {
    const ssize_t n = ::llistxattr(path.c_str(), nullptr, 0);
    return n != 0 && !(n < 0 && (errno == ENOTSUP || errno == ENOSYS));
}

// What a replacement through a temporary file came to. Fallback: nothing changed, and the
// destination is to be written in place instead.
enum class Replaced { Done, Failed, Fallback };

// The existing file is the plain file described by existing (null for a new file).
Replaced ReplaceThroughTemporary(const std::string& path, const struct stat* existing,
                                 const uint8_t* data, size_t size, FileWriteResult& result,
                                 std::string& reason) {
    const std::filesystem::path target = path;
    std::string tmpPath;
    const int fd = CreateTemporary(target, tmpPath);
    if (fd < 0)
        return Replaced::Fallback;  // the folder refuses new files; the file itself may not
    auto drop = [&](bool open) {
        if (open)
            ::close(fd);
        ::unlink(tmpPath.c_str());
    };
    if (existing) {
        // The replacement must be the old file's in everything but its bytes.
        struct stat made {};
        if (::fstat(fd, &made) != 0 ||
            ((made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) &&
             ::fchown(fd, existing->st_uid, existing->st_gid) != 0) ||
            ::fchmod(fd, existing->st_mode & 07777) != 0) {
            drop(true);
            return Replaced::Fallback;
        }
    }
    auto fail = [&](int err, bool open) {
        drop(open);
        reason = ErrnoText(err);
        result = FileWriteResult::WriteFailed;
        return Replaced::Failed;
    };
    if (!WriteAll(fd, data, size))
        return fail(errno, true);
    if (::fsync(fd) != 0)
        return fail(errno, true);
    if (::close(fd) != 0)
        return fail(errno, false);
    if (::rename(tmpPath.c_str(), path.c_str()) != 0) {
        drop(false);  // a sticky folder, say: the file itself may still be written
        return Replaced::Fallback;
    }
    SyncDirectory(target);
    result = FileWriteResult::Written;
    return Replaced::Done;
}

// Writes the file itself, through any symbolic links: it keeps its links, owner, ACL and
// attributes. Room for the bytes is taken before the first write where the file system can, so
// a full disk leaves the file as it was.
FileWriteResult WriteInPlace(const std::string& path, const uint8_t* data, size_t size,
                             std::string& reason) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = ErrnoText(errno);
        return FileWriteResult::CannotOpen;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        reason = ErrnoText(S_ISREG(st.st_mode) ? err : EINVAL);
        return FileWriteResult::CannotOpen;
    }
    if (static_cast<uint64_t>(st.st_size) < size &&
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        reason = ErrnoText(errno);
        ::close(fd);
        return FileWriteResult::WriteFailed;
    }
    auto fail = [&](int err, bool open) {
        if (open)
            ::close(fd);
        reason = ErrnoText(err);
        return FileWriteResult::Damaged;
    };
    if (!WriteAll(fd, data, size))
        return fail(errno, true);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return fail(errno, true);
    if (::fsync(fd) != 0)
        return fail(errno, true);
    if (::close(fd) != 0)
        return fail(errno, false);
    return FileWriteResult::Written;
}

}  // namespace

FileWriteResult WriteFileReplacing(const std::string& path, const uint8_t* data, size_t size,
                                   std::string& reason) {
    reason.clear();
    if (path.empty()) {
        reason = ErrnoText(ENOENT);
        return FileWriteResult::CannotOpen;
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0) {
        if (errno != ENOENT) {
            reason = ErrnoText(errno);
            return FileWriteResult::CannotOpen;
        }
        FileWriteResult result = FileWriteResult::Written;
        if (ReplaceThroughTemporary(path, nullptr, data, size, result, reason) !=
            Replaced::Fallback)
            return result;
    } else if (!S_ISLNK(existing.st_mode)) {
        if (!S_ISREG(existing.st_mode)) {
            reason = ErrnoText(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
            return FileWriteResult::CannotOpen;
        }
        // The file itself must accept writing, as it would if written in place.
        const int probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) {
            reason = ErrnoText(errno);
            return FileWriteResult::CannotOpen;
        }
        ::close(probe);
        if (existing.st_nlink == 1 && !HasExtendedAttributes(path)) {
            FileWriteResult result = FileWriteResult::Written;
            if (ReplaceThroughTemporary(path, &existing, data, size, result, reason) !=
                Replaced::Fallback)
                return result;
        }
    }
    return WriteInPlace(path, data, size, reason);
}

}  // namespace k4
