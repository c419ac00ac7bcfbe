#include "image/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace k4 {

namespace {

std::string ErrorText(int err) {
    return std::strerror(err);
}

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

}  // namespace

FileWriteResult WriteFileReplacing(const std::string& path, const uint8_t* data, size_t size,
                                   std::string& reason) {
    reason.clear();
    if (path.empty()) {
        reason = ErrorText(ENOENT);
        return FileWriteResult::CannotOpen;
    }
    std::filesystem::path target = path;
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists) {
        if (!S_ISREG(existing.st_mode)) {
            reason = ErrorText(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
            return FileWriteResult::CannotOpen;
        }
        // The file itself must accept writing, as it would if written in place.
        const int probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) {
            reason = ErrorText(errno);
            return FileWriteResult::CannotOpen;
        }
        ::close(probe);
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }

    std::string tmpPath;
    const int fd = CreateTemporary(target, tmpPath);
    if (fd < 0) {
        reason = ErrorText(errno);
        return FileWriteResult::CannotOpen;
    }
    auto fail = [&](int err, bool open) {
        if (open)
            ::close(fd);
        ::unlink(tmpPath.c_str());
        reason = ErrorText(err);
        return FileWriteResult::WriteFailed;
    };
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return fail(errno, true);
    if (!WriteAll(fd, data, size))
        return fail(errno, true);
    if (::fsync(fd) != 0)
        return fail(errno, true);
    if (::close(fd) != 0)
        return fail(errno, false);
    if (::rename(tmpPath.c_str(), target.c_str()) != 0)
        return fail(errno, false);
    SyncDirectory(target);
    return FileWriteResult::Written;
}

}  // namespace k4
