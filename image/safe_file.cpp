#include "image/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <filesystem>
#include <vector>

#include "base/errno_text.h"
#include "base/user_name.h"

namespace k4 {

namespace {

// A folder anyone may write to, where only the owner of an entry (or of the folder) may remove
// or rename it: /tmp, /var/tmp, /dev/shm.
bool SharedSticky(const struct stat& dir) {
    return S_ISDIR(dir.st_mode) && (dir.st_mode & S_IWOTH) && (dir.st_mode & S_ISVTX);
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Whether an entry of owner in dir is not to be trusted: dir is shared and sticky, and the
// entry is neither this account's nor the folder owner's.
bool ForeignInSharedFolder(const std::string& dir, uid_t owner) {
    struct stat d {};
    return ::stat(dir.c_str(), &d) == 0 && SharedSticky(d) && owner != ::geteuid() &&
           owner != d.st_uid;
}

// A path with every symbolic link in it resolved, as far as the links are there and the
// shared-folder rule allows following them.
struct ResolvedPath {
    std::string path;     // "" when refused
    std::string refusal;  // why not: the rule, or the system's error text
    bool byRule = false;  // the refusal is the rule's
};

ResolvedPath ResolveOutputPath(const std::string& path) {
    ResolvedPath r;
    std::deque<std::string> parts;
    auto prepend = [&parts](const std::string& p) {
        std::vector<std::string> split;
        size_t start = 0;
        while (start <= p.size()) {
            const size_t end = std::min(p.find('/', start), p.size());
            if (end > start)
                split.push_back(p.substr(start, end - start));
            start = end + 1;
        }
        parts.insert(parts.begin(), split.begin(), split.end());
    };
    std::string current;  // resolved so far; "" is the root
    if (path.empty() || path[0] != '/') {
        std::error_code ec;
        current = std::filesystem::current_path(ec).string();
        if (ec) {
            r.refusal = ErrnoText(ec.value());
            return r;
        }
        if (current == "/")
            current.clear();
    }
    prepend(path);
    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            current = ParentOf(current.empty() ? "/" : current);
            if (current == "/")
                current.clear();
            continue;
        }
        const std::string next = current + "/" + part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            if (!parts.empty()) {  // a folder that is not there: nothing to open
                r.refusal = ErrnoText(errno);
                return r;
            }
            current = next;  // a file not made yet
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISDIR(st.st_mode) && !parts.empty()) {
                r.refusal = ErrnoText(ENOTDIR);
                return r;
            }
            current = next;
            continue;
        }
        const std::string dir = current.empty() ? "/" : current;
        if (ForeignInSharedFolder(dir, st.st_uid)) {
            r.refusal = next + " is a link of " + UserName(st.st_uid) + " in the shared folder " +
                        dir + ": not followed";
            r.byRule = true;
            return r;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
        if (++links > 40 || n <= 0 || static_cast<size_t>(n) >= sizeof target) {
            r.refusal = ErrnoText(n < 0 ? errno : ELOOP);  // a loop, or a target too long
            return r;
        }
        const std::string to(target, static_cast<size_t>(n));
        if (to[0] == '/')
            current.clear();
        prepend(to);
    }
    r.path = current.empty() ? "/" : current;
    return r;
}

// The rule for an existing file at a resolved path: "" when it may be written.
std::string ForeignFileRefusal(const std::string& resolved, uid_t owner) {
    const std::string dir = ParentOf(resolved);
    if (!ForeignInSharedFolder(dir, owner))
        return {};
    return resolved + " belongs to " + UserName(owner) + " in the shared folder " + dir +
           ": not written";
}

// The reason for an existing destination that is no regular file.
std::string NotRegularText(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : "not a regular file";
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
    bool refused = false;
    const int fd = OpenOutputFile(path, reason, &refused);
    if (fd < 0)
        return refused ? FileWriteResult::Refused : FileWriteResult::CannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        reason = ErrnoText(errno);
        ::close(fd);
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

std::string SharedFolderRefusal(const std::string& path) {
    const ResolvedPath r = ResolveOutputPath(path);
    if (!r.byRule && !r.refusal.empty())
        return {};  // no rule's business: the open says what is wrong
    if (r.byRule)
        return r.refusal;
    struct stat st {};
    if (::lstat(r.path.c_str(), &st) != 0)
        return {};
    return ForeignFileRefusal(r.path, st.st_uid);
}

int OpenOutputFile(const std::string& path, std::string& reason, bool* refused) {
    if (refused)
        *refused = false;
    auto refuse = [&](std::string why, bool byRule) {
        reason = std::move(why);
        if (refused)
            *refused = byRule;
        return -1;
    };
    if (path.empty())
        return refuse(ErrnoText(ENOENT), false);
    // A link put in place of the last part meanwhile is not followed (O_NOFOLLOW): the path is
    // looked at again, a few times at most.
    for (int look = 0; look < 4; ++look) {
        const ResolvedPath r = ResolveOutputPath(path);
        if (!r.refusal.empty())
            return refuse(r.refusal, r.byRule);
        // Not even opened unless it is a regular file: opening a FIFO wakes its reader (or
        // waits for one), and a device may act on an open.
        struct stat before {};
        if (::lstat(r.path.c_str(), &before) == 0) {
            if (!S_ISREG(before.st_mode) && !S_ISLNK(before.st_mode))
                return refuse(NotRegularText(before), false);
            // Said before the open, which the kernel refuses itself where its protection is on.
            if (std::string rule = ForeignFileRefusal(r.path, before.st_uid); !rule.empty())
                return refuse(std::move(rule), true);
        }
        const int fd =
            ::open(r.path.c_str(),
                   O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == ELOOP)
                continue;
            return refuse(ErrnoText(errno), false);
        }
        struct stat st {};
        std::string why;
        if (::fstat(fd, &st) != 0)
            why = ErrnoText(errno);
        else if (!S_ISREG(st.st_mode))
            why = NotRegularText(st);
        const std::string rule = why.empty() ? ForeignFileRefusal(r.path, st.st_uid) : "";
        if (why.empty() && rule.empty())
            return fd;
        ::close(fd);
        return rule.empty() ? refuse(why, false) : refuse(rule, true);
    }
    return refuse(ErrnoText(ELOOP), false);
}

FileWriteResult WriteFileReplacing(const std::string& path, const uint8_t* data, size_t size,
                                   std::string& reason) {
    reason.clear();
    if (path.empty()) {
        reason = ErrnoText(ENOENT);
        return FileWriteResult::CannotOpen;
    }
    if (std::string why = SharedFolderRefusal(path); !why.empty()) {
        reason = std::move(why);
        return FileWriteResult::Refused;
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
        const int probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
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
