#include "serial/port_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "serial/internal/lock_file.h"
#include "serial/port_access.h"

namespace k4 {

namespace {

namespace fs = std::filesystem;

// The locks this process holds, by file: a lock file with our own PID that is not in here was
// left by an earlier process that had our number.
std::mutex g_heldMutex;
std::set<std::string> g_held;

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

// The largest PID the kernel hands out (/proc/sys/kernel/pid_max; 2^22 when it cannot be read).
long PidMax() {
    long max = 0;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re")) {
        if (std::fscanf(f, "%ld", &max) != 1)
            max = 0;
        std::fclose(f);
    }
    return max > 1 ? max : 4194304L;
}

// A PID outside 2 ... pid_max names no program that could hold a lock: kill() would take
// 4294967295 for -1 (every process) and 4294967297 for init.
bool IsAlive(long pid) {
    if (pid < 2 || pid > PidMax())
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The largest file taken for a lock: an HDB lock is 11 bytes; some programs add their name.
constexpr off_t kMaxLockFileSize = 1024;

// How long a taker waits for another process that is taking the same stale lock over.
constexpr int kTakeoverWaits = 500;
constexpr auto kTakeoverWaitStep = std::chrono::milliseconds(1);

// What the lock folder holds under a lock's name, opened without following a link and without
// waiting (a FIFO or a device would block a plain open).
struct LockFile {
    enum Kind {
        Absent,      // no such file
        Lock,        // a regular file of a sane size; pid is what it names (0: none)
        Unreadable,  // there, but we may not read it: someone's lock all the same
        NotALock,    // a FIFO, a link, a folder, a device, a huge file...
    };
    Kind kind = Absent;
    long pid = 0;
    uid_t owner = 0;
    int fd = -1;  // Lock: open for reading (and flock)
    dev_t dev = 0;
    ino_t ino = 0;

    LockFile() = default;
    LockFile(LockFile&& o) noexcept { *this = std::move(o); }
    LockFile& operator=(LockFile&& o) noexcept {
        if (this != &o) {
            Close();
            kind = o.kind;
            pid = o.pid;
            owner = o.owner;
            fd = std::exchange(o.fd, -1);
            dev = o.dev;
            ino = o.ino;
        }
        return *this;
    }
    ~LockFile() { Close(); }
    void Close() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// The PID in a lock file's bytes: ten characters of ASCII (HDB UUCP), or a 4-byte binary
// number (the older convention); 0 when it holds none.
long ParseLockPid(const char* buf, ssize_t n) {
    if (n <= 0)
        return 0;
    const char* p = buf;
    while (*p == ' ' || *p == '\t') ++p;
    long text = 0;
    bool textOnly = false;
    if (*p >= '0' && *p <= '9') {
        char* end = nullptr;
        text = std::strtol(p, &end, 10);
        while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
        textOnly = end == buf + n;
    }
    // Four bytes that are not all text are a binary PID, even when the first of them happens to
    // be a digit (PID 21558 is "6T\0\0"). No binary PID is all digits: the kernel's PIDs stay
    // below 2^22, so the last byte is 0.
    if (n == 4 && !textOnly) {
        int32_t binary = 0;
        std::memcpy(&binary, buf, 4);
        return binary > 0 ? static_cast<long>(binary) : 0L;
    }
    return text > 0 ? text : 0L;
}

LockFile OpenLockFile(const std::string& path) {
    LockFile f;
    // Not even opened unless it is a regular file (opening a FIFO wakes its writer, a device
    // may act on an open); the descriptor's own type is checked again below.
    struct stat before {};
    if (lstat(path.c_str(), &before) != 0)
        return f;
    if (!S_ISREG(before.st_mode) || before.st_size > kMaxLockFileSize) {
        f.owner = before.st_uid;
        f.kind = LockFile::NotALock;
        return f;
    }
    f.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (f.fd < 0) {
        const int err = errno;
        struct stat st {};
        if (err == ENOENT || lstat(path.c_str(), &st) != 0) {
            f.kind = LockFile::Absent;
            return f;
        }
        f.owner = st.st_uid;
        // A link (ELOOP) or anything else that is no regular file is no lock, readable or not.
        f.kind = (err == EACCES && S_ISREG(st.st_mode) && st.st_size <= kMaxLockFileSize)
                     ? LockFile::Unreadable
                     : LockFile::NotALock;
        return f;
    }
    struct stat st {};
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxLockFileSize) {
        f.owner = st.st_uid;
        f.kind = LockFile::NotALock;
        f.Close();
        return f;
    }
    f.kind = LockFile::Lock;
    f.owner = st.st_uid;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    char buf[64];
    ssize_t n;
    while ((n = pread(f.fd, buf, sizeof buf - 1, 0)) < 0 && errno == EINTR) {
    }
    if (n > 0)
        buf[n] = '\0';
    f.pid = ParseLockPid(buf, n);
    return f;
}

// The PID a lock file names: nullopt when there is no lock file, -1 when there is one we
// cannot read or something that is not a lock, 0 when it names none.
std::optional<long> ReadLockPid(const std::string& path) {
    const LockFile f = OpenLockFile(path);
    switch (f.kind) {
        case LockFile::Absent:
            return std::nullopt;
        case LockFile::Lock:
            return f.pid;
        default:
            return -1L;
    }
}

// Writes our lock as a new file under a name nobody can predict, then links it into place:
// nobody reads a lock half written, and of two takers exactly one gets it. 0 when the lock is
// ours; otherwise the errno (EEXIST: someone else's lock is there).
int PlaceLock(const std::string& dir, const std::string& path, long self) {
    char text[32];
    const int len = std::snprintf(text, sizeof text, "%10ld\n", self);
    std::string tmp = dir + "/LTMP.XXXXXX";
    // O_CREAT|O_EXCL under a random name: a file someone planted there is never opened.
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    const bool written = write(fd, text, static_cast<size_t>(len)) == len;
    const int writeErr = written ? 0 : (errno ? errno : EIO);
    fchmod(fd, 0644);  // readable by every program that honours it, whatever the umask
    close(fd);
    if (!written) {
        unlink(tmp.c_str());
        return writeErr;
    }
    int err = link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (err == EPERM || err == ENOTSUP || err == EXDEV) {
        // A folder without hard links: create the lock exclusively instead.
        const int lfd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        err = lfd < 0 ? errno : 0;
        if (lfd >= 0) {
            if (write(lfd, text, static_cast<size_t>(len)) != len)
                err = EIO;
            fchmod(lfd, 0644);
            close(lfd);
            if (err != 0)
                unlink(path.c_str());
        }
    }
    unlink(tmp.c_str());
    return err;
}

bool HeldHere(const std::string& path) {
    std::lock_guard lock(g_heldMutex);
    return g_held.count(path) != 0;
}

}  // namespace

std::string PortLockDirectory() {
    const char* dir = std::getenv("K4_LOCK_DIR");
    if (dir && *dir)
        return dir;
    return "/var/lock";
}

std::string PortLockFileName(const std::string& devicePath) {
    const std::string path = Canonical(devicePath);
    std::string name;
    if (path.rfind("/dev/", 0) == 0) {
        name = path.substr(5);
        for (char& c : name)
            if (c == '/')
                c = '_';
    } else {
        name = fs::path(path).filename().string();
    }
    return "LCK.." + name;
}

std::optional<PortHolder> FindPortHolder(const std::string& devicePath) {
    const std::string lockPath = PortLockDirectory() + "/" + PortLockFileName(devicePath);
    const std::optional<long> pid = ReadLockPid(lockPath);
    if (pid && *pid > 0 && *pid != static_cast<long>(getpid()) && IsAlive(*pid))
        return PortHolder{*pid, ProcessName(*pid)};
    return FindOpenerInProc(devicePath);
}

PortLock::Result PortLock::Acquire(const std::string& devicePath) {
    Result r;
    const std::string dir = PortLockDirectory();
    const std::string path = dir + "/" + PortLockFileName(devicePath);
    const long self = static_cast<long>(getpid());
    auto unavailable = [&](int err) {
        r.outcome = Outcome::Unavailable;
        r.error = err;
        return std::move(r);
    };
    auto taken = [&] {
        {
            std::lock_guard lock(g_heldMutex);
            g_held.insert(path);
        }
        r.outcome = Outcome::Taken;
        r.lock.reset(new PortLock(path));
        return std::move(r);
    };

    // Each turn looks at what is there: nothing (place ours), a live lock (honoured), or a
    // stale one (taken over). A turn ends early when another process changed the file meanwhile.
    for (int turn = 0; turn < kTakeoverWaits; ++turn) {
        LockFile f = OpenLockFile(path);
        switch (f.kind) {
            case LockFile::NotALock:
                r.outcome = Outcome::NotALock;
                r.notALock = NotALock{path, UserName(f.owner)};
                return r;
            case LockFile::Unreadable:
                r.outcome = Outcome::Busy;
                return r;
            case LockFile::Absent: {
                const int err = PlaceLock(dir, path, self);
                if (err == 0)
                    return taken();
                if (err != EEXIST)
                    return unavailable(err);
                continue;  // someone took it meanwhile: look again at whose it is
            }
            case LockFile::Lock:
                break;
        }
        if (f.pid > 0 && f.pid != self && IsAlive(f.pid)) {
            r.outcome = Outcome::Busy;
            r.holder = PortHolder{f.pid, ProcessName(f.pid)};
            return r;
        }
        if (f.pid == self && HeldHere(path)) {
            r.outcome = Outcome::Busy;  // another port object of this process
            r.holder = PortHolder{self, ProcessName(self)};
            return r;
        }
        // Stale: its process is gone (or it names none). Only the taker that holds the stale
        // file's flock, and finds the name still naming that file, removes it and places its
        // own while still holding it: any other taker that read the same stale content then
        // finds the name naming another file and looks again. A fresh lock is never removed.
        if (flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                return unavailable(errno);
            std::this_thread::sleep_for(kTakeoverWaitStep);  // another taker is at it
            continue;
        }
        struct stat now {};
        if (lstat(path.c_str(), &now) != 0 || now.st_dev != f.dev || now.st_ino != f.ino)
            continue;  // replaced meanwhile
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return unavailable(errno);  // another user's stale lock in a sticky folder
        const int err = PlaceLock(dir, path, self);
        if (err == 0)
            return taken();
        if (err != EEXIST)
            return unavailable(err);
        // A taker that does not follow this rule got there first: look again.
    }
    r.outcome = Outcome::Busy;
    if (const std::optional<long> pid = ReadLockPid(path);
        pid && *pid > 0 && *pid != self && IsAlive(*pid))
        r.holder = PortHolder{*pid, ProcessName(*pid)};
    return r;
}

PortLock::~PortLock() {
    // Only a lock that is still ours goes: one taken over meanwhile (ours thought stale) stays.
    if (ReadLockPid(m_path) == std::optional<long>(static_cast<long>(getpid())))
        unlink(m_path.c_str());
    std::lock_guard lock(g_heldMutex);
    g_held.erase(m_path);
}

}  // namespace k4
