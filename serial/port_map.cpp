/*
 * Works out the folder of virtual ports and decides whether this account may use it. The check
 * goes from the outside in: the parent first, then the private folder, then the ports folder
 * within it, since a folder proves little while someone else can swap the one above. The first
 * problem ends it with a refusal text, and a path is handed out only when every step passed.
 * OwnLink applies the same ownership idea to a single link.
 */
#include "serial/port_map.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/port_access.h"

namespace k4 {

namespace {

std::string Mode(mode_t mode) {
    char text[8];
    // The mask drops the file type and keeps the sticky bit: a folder with st_mode 041777 is shown
    // as "1777".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The folder the private folder sits in: others must not be able to rename it away or put
// another in its place.
std::string ParentProblem(const std::string& path) {
    struct stat st {};
    // stat, not lstat: the parent may be reached through a symbolic link, which the private
    // folders may not be.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};  // nothing to use there anyway: the private folder cannot be made
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return path + " belongs to " + UserName(st.st_uid) + ", not to this account or root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return path + " may be written by others and is not sticky (mode " + Mode(st.st_mode) + ")";
    return {};
}

bool MakeFolder(const std::string& path) {
    // EEXIST says only that something has this name, perhaps a link or another user's folder; the
    // caller must still check it.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string VirtualPortDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/k4tool/ports";
    return "/tmp/k4tool-" + std::to_string(getuid()) + "/ports";
}

std::string PrivateFolderProblem(const std::string& path) {
    struct stat st {};
    // An absent path gives "" as well, so a caller that needs the folder has to test for it
    // separately.
    if (lstat(path.c_str(), &st) != 0)
        return {};
    if (S_ISLNK(st.st_mode))
        return path + " is a symbolic link, not a folder";
    if (!S_ISDIR(st.st_mode))
        return path + " is not a folder";
    if (st.st_uid != geteuid())
        return path + " belongs to " + UserName(st.st_uid) + ", not to this account (" +
               UserName(geteuid()) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path + " may be written by others (mode " + Mode(st.st_mode) + ")";
    return {};
}

VirtualPortFolder CheckVirtualPortDir(bool create) {
    const std::string ports = VirtualPortDir();
    // With XDG_RUNTIME_DIR=/run/user/1000, ports is /run/user/1000/k4tool/ports, own is
    // /run/user/1000/k4tool and parent is /run/user/1000.
    const std::string own = ports.substr(0, ports.rfind('/'));  // .../k4tool or /tmp/k4tool-<uid>
    const std::string parent = own.substr(0, own.rfind('/'));
    const bool inTmp =
        std::getenv("XDG_RUNTIME_DIR") == nullptr || *std::getenv("XDG_RUNTIME_DIR") == '\0';
    VirtualPortFolder folder;
    auto refuse = [&](const std::string& problem, const std::string& what) {
        folder.refusal = "virtual ports are not used: " + problem + "; " + what;
        return folder;
    };
    const std::string away =
        inTmp ? "remove it (sudo rm -r " + own + ") or set XDG_RUNTIME_DIR to a folder of your own"
              : "remove it (sudo rm -r " + own + ")";
    if (const std::string problem = ParentProblem(parent); !problem.empty())
        return refuse(problem, "set XDG_RUNTIME_DIR to a folder of your own");
    // The order matters: own must exist before ports can be made in it, and it is checked before
    // anything is created inside.
    for (const std::string& dir : {own, ports}) {
        if (create && !MakeFolder(dir))
            return folder;  // the caller says why it cannot register
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0)
            return folder;  // not made yet: no virtual ports
        if (const std::string problem = PrivateFolderProblem(dir); !problem.empty()) {
            // chmod is suggested only for what this account owns, and not for a link, because
            // chmod would change its target instead.
            const bool ours = !S_ISLNK(st.st_mode) && st.st_uid == geteuid();
            return refuse(problem, ours ? "if nobody else uses it, chmod 700 " + dir : away);
        }
    }
    folder.path = ports;
    return folder;
}

bool OwnLink(const std::string& path) {
    return OwnLink(path, geteuid());
}

bool OwnLink(const std::string& path, uid_t owner) {
    struct stat st {};
    // lstat reads the owner of the link, not of its target: a device node usually belongs to root,
    // whoever made the link.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid == owner;
}

}  // namespace k4
