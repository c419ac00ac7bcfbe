#include "serial/port_lock.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace k4 {

namespace {

std::string ProgramOf(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string program;
    std::getline(comm, program);
    return program;
}

// The process that holds the advisory lock on the device, from /proc/locks: lines such as
// "1: FLOCK  ADVISORY  WRITE 1234 00:19:4 0 EOF" (device major:minor in hex, then the inode).
long LockHolder(const std::string& devicePath) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0)
        return 0;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream in(line);
        std::string number, kind, mode, access, pid, id;
        if (!(in >> number >> kind))
            continue;
        if (kind == "->")  // a waiter, listed under the lock it waits for
            in >> kind;
        if (kind != "FLOCK" || !(in >> mode >> access >> pid >> id))
            continue;
        if (id == wanted)
            return std::atol(pid.c_str());
    }
    return 0;
}

}  // namespace

std::optional<PortHolder> FindPortHolder(const std::string& devicePath) {
    namespace fs = std::filesystem;
    if (const long pid = LockHolder(devicePath); pid > 0)
        return PortHolder{pid, ProgramOf(pid)};
    std::error_code ec;
    const fs::path target = fs::canonical(devicePath, ec);
    if (ec)
        return std::nullopt;
    const long self = static_cast<long>(::getpid());
    for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(name);
        if (pid == self)
            continue;
        std::error_code fdError;
        for (const fs::directory_entry& fd : fs::directory_iterator(proc.path() / "fd", fdError)) {
            std::error_code linkError;
            const fs::path open = fs::read_symlink(fd.path(), linkError);
            if (linkError || open != target)
                continue;
            return PortHolder{pid, ProgramOf(pid)};
        }
    }
    return std::nullopt;
}

}  // namespace k4
