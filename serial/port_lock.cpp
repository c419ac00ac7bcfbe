#include "serial/port_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>

namespace k4 {

namespace {

namespace fs = std::filesystem;

// Major numbers of the Unix 98 pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// The locks this process holds, by file: a lock file with our own PID that is not in here was
// left by an earlier process that had our number.
std::mutex g_heldMutex;
std::set<std::string> g_held;
std::atomic<unsigned> g_tmpCounter{0};

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

bool IsAlive(long pid) {
    if (pid <= 0)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The PID in a lock file: ten characters of ASCII (HDB UUCP), or a 4-byte binary number (the
// older convention). nullopt when there is no such file; 0 when it holds no PID.
std::optional<long> ReadLockPid(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        // There, but not for us to read: someone's lock all the same.
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? std::optional<long>(-1) : std::nullopt;
    }
    char buf[64];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (n <= 0)
        return 0L;
    buf[n] = '\0';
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

bool HeldHere(const std::string& path) {
    std::lock_guard lock(g_heldMutex);
    return g_held.count(path) != 0;
}

// The pty index of a descriptor of /dev/ptmx, from its fdinfo; -1 when it is none.
long PtmxIndex(const std::string& procDir, const char* fdName) {
    std::ifstream info(procDir + "/fdinfo/" + fdName);
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("tty-index:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10);
    }
    return -1;
}

bool IsPtmx(const std::string& target) {
    return target == "/dev/ptmx" || target == "/dev/pts/ptmx";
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

std::string ProcessName(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::optional<PortHolder> FindOpenerInProc(const std::string& devicePath) {
    struct stat dev {};
    if (stat(devicePath.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return std::nullopt;
    const unsigned major = ::major(dev.st_rdev);
    const long ptyIndex =
        (major >= kPtySlaveMajorFirst && major <= kPtySlaveMajorLast)
            ? static_cast<long>((major - kPtySlaveMajorFirst) * 256 + ::minor(dev.st_rdev))
            : -1;
    const long self = static_cast<long>(getpid());

    DIR* proc = opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::optional<PortHolder> found;
    while (!found) {
        const dirent* e = readdir(proc);
        if (!e)
            break;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const std::string procDir = std::string("/proc/") + e->d_name;
        DIR* fds = opendir((procDir + "/fd").c_str());
        if (!fds)
            continue;  // gone, or another user's process we may not look into
        bool holds = false;
        bool farEnd = false;
        while (const dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            const std::string link = procDir + "/fd/" + f->d_name;
            char target[256];
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0 || target[0] != '/')
                continue;  // sockets, pipes, anonymous inodes
            target[n] = '\0';
            if (ptyIndex >= 0 && IsPtmx(target)) {
                if (PtmxIndex(procDir, f->d_name) == ptyIndex)
                    farEnd = true;
                continue;
            }
            struct stat st {};
            if (stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev)
                holds = true;
        }
        closedir(fds);
        if (holds && !farEnd)
            found = PortHolder{pid, ProcessName(pid)};
    }
    closedir(proc);
    return found;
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

    for (int attempt = 0; attempt < 3; ++attempt) {
        if (const std::optional<long> pid = ReadLockPid(path)) {
            if (*pid == -1 || (*pid > 0 && *pid != self && IsAlive(*pid))) {
                r.outcome = Outcome::Busy;
                if (*pid > 0)
                    r.holder = PortHolder{*pid, ProcessName(*pid)};
                return r;
            }
            if (*pid == self && HeldHere(path)) {
                r.outcome = Outcome::Busy;  // another port object of this process
                return r;
            }
            // Stale: its process is gone (or it names none). Take it over.
            if (unlink(path.c_str()) != 0 && errno != ENOENT) {
                r.outcome = Outcome::Unavailable;
                r.error = errno;
                return r;
            }
        }

        // Written whole under a name of our own, then linked into place: nobody reads a lock
        // half written, and of two takers exactly one gets it.
        const std::string tmp =
            dir + "/LTMP." + std::to_string(self) + "." + std::to_string(g_tmpCounter++);
        const int fd =
            open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            r.outcome = Outcome::Unavailable;
            r.error = errno;
            return r;
        }
        char text[32];
        const int len = std::snprintf(text, sizeof text, "%10ld\n", self);
        const bool written = write(fd, text, static_cast<size_t>(len)) == len;
        fchmod(fd, 0644);  // readable by every program that honours it, whatever the umask
        close(fd);
        if (!written) {
            r.error = errno ? errno : EIO;
            unlink(tmp.c_str());
            r.outcome = Outcome::Unavailable;
            return r;
        }
        int linked = link(tmp.c_str(), path.c_str());
        int linkErr = linked == 0 ? 0 : errno;
        if (linked != 0 && (linkErr == EPERM || linkErr == ENOTSUP || linkErr == EXDEV)) {
            // A folder without hard links: create the lock exclusively instead.
            const int lfd =
                open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            linkErr = lfd < 0 ? errno : 0;
            if (lfd >= 0) {
                linked = write(lfd, text, static_cast<size_t>(len)) == len ? 0 : -1;
                fchmod(lfd, 0644);
                close(lfd);
                if (linked != 0) {
                    linkErr = EIO;
                    unlink(path.c_str());
                }
            }
        }
        unlink(tmp.c_str());
        if (linked == 0 && linkErr == 0) {
            {
                std::lock_guard lock(g_heldMutex);
                g_held.insert(path);
            }
            r.outcome = Outcome::Taken;
            r.lock.reset(new PortLock(path));
            return r;
        }
        if (linkErr != EEXIST) {
            r.outcome = Outcome::Unavailable;
            r.error = linkErr;
            return r;
        }
        // Someone took it meanwhile: look again at whose it is.
    }
    r.outcome = Outcome::Busy;
    if (const std::optional<long> pid = ReadLockPid(path); pid && *pid > 0 && *pid != self)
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
