/*
 * Turns a refused device's owner, group and mode into advice. PermissionHint stats the device,
 * then picks one of three texts: who owns it, log in again, or join its group. The last two are
 * told apart by comparing the group database with this process's own credentials.
 */
#include "serial/port_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/format.h"

namespace k4 {

namespace {

std::string LoginName() {
    if (const passwd* pw = getpwuid(geteuid()))
        return pw->pw_name;
    return std::to_string(geteuid());
}

// Whether the user is a member of group gid by the group database (the session may not have
// it yet), and whether this process has it now.
bool MemberInDatabase(gid_t gid) {
    const passwd* pw = getpwuid(geteuid());
    if (!pw)
        return false;
    // 64 is a first guess: when the user has more groups, getgrouplist returns -1 and writes the
    // needed count to n, so the second call has room.
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
        groups.resize(static_cast<size_t>(n));
        if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0)
            return false;
    }
    // On success n is the real count; trimming drops the unused zero entries, which would
    // otherwise match gid 0.
    groups.resize(static_cast<size_t>(n));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

bool MemberNow(gid_t gid) {
    // Checked apart because getgroups need not list the effective group.
    if (getegid() == gid)
        return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

}  // namespace

std::string PermissionHint(const std::string& device, std::string_view lineBreak,
                           std::string_view indent) {
    struct stat st {};
    if (stat(device.c_str(), &st) != 0)
        return {};
    const group* gr = getgrgid(st.st_gid);
    const std::string groupName = gr ? gr->gr_name : std::to_string(st.st_gid);
    // Both bits are needed: 0660 passes, while 0640 lets the group only read and gets the owner
    // text, as does group 0 whatever the mode.
    const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupMayUse || st.st_gid == 0) {
        const passwd* owner = getpwuid(st.st_uid);
        return StrFormat("It belongs to %s, group %s, mode %04o.",
                         owner ? owner->pw_name : std::to_string(st.st_uid).c_str(),
                         groupName.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    }
    const std::string user = LoginName();
    if (MemberInDatabase(st.st_gid) && !MemberNow(st.st_gid))
        return user + " is in the group " + groupName +
               ", which may use it, but this session began before that: log out and in again.";
    return "Members of the group " + groupName + " may use it. Join it with" +
           std::string(lineBreak) + std::string(indent) + "sudo usermod -aG " + groupName + " " +
           user + std::string(lineBreak) + "and log out and in again.";
}

}  // namespace k4
