/*
 * Finds the process that has a character device open by walking the descriptor links under /proc.
 * Devices are matched by device number, not by path, so an alias of the device leads to the same
 * opener. One search covers the other processes and stops at the first holder, the other looks at
 * this process alone; both give nullopt when the path is no character device. No state is kept, so
 * an answer is a snapshot that may be outdated on return.
 */
#include "serial/port_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace k4 {

namespace {

// Major numbers of the Unix 98 pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// The pty index of a descriptor of /dev/ptmx, from its fdinfo; -1 when it is none.
long PtmxIndex(const std::string& procDir, const char* fdName) {
    std::ifstream info(procDir + "/fdinfo/" + fdName);
    std::string line;
    while (std::getline(info, line)) {
        // The prefix is 10 characters long and strtol skips the blank after it, so "tty-index:"
        // followed by a tab and 3 gives 3.
        if (line.rfind("tty-index:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10);
    }
    return -1;
}

bool IsPtmx(const std::string& target) {
    return target == "/dev/ptmx" || target == "/dev/pts/ptmx";
}

}  // namespace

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
    // Each major number covers 256 slaves: major 137 with minor 4 is (137 - 136) * 256 + 4 = 260,
    // that is /dev/pts/260. For other devices -1 switches the master check below off.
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
        // Entries such as "self" or "meminfo" leave text behind the number or give 0, so only
        // process folders pass.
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
            // readlink writes no terminator; the byte held back leaves room for it.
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
            // stat follows the link to the open device itself, so this works even when the name in
            // target is no longer valid.
            if (stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev)
                holds = true;
        }
        closedir(fds);
        // Decided only after all descriptors are read: a simulator may hold both ends, and its
        // slave may be listed before its master.
        if (holds && !farEnd)
            found = PortHolder{pid, ProcessName(pid)};
    }
    closedir(proc);
    return found;
}

std::optional<PortHolder> FindOpenerHere(const std::string& devicePath) {
    struct stat dev {};
    if (stat(devicePath.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return std::nullopt;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return std::nullopt;
    bool holds = false;
    while (const dirent* f = readdir(fds)) {
        if (f->d_name[0] == '.')
            continue;
        struct stat st {};
        const std::string link = std::string("/proc/self/fd/") + f->d_name;
        // Unlike the search above, a master held by this process makes no difference here.
        if (stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev)
            holds = true;
    }
    closedir(fds);
    if (!holds)
        return std::nullopt;
    const long self = static_cast<long>(getpid());
    return PortHolder{self, ProcessName(self)};
}

}  // namespace k4
