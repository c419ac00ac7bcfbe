// Why this user may not open a device, and what would let them: the group that may use it and
// the command that joins it, a new login, or who owns it. The window's status log and k4ctl's
// error message say the same.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/user_name.h"

namespace k4 {

// The advice for a device that refused this user ("" when the device cannot be examined):
// "Members of the group dialout may use it. Join it with<br><indent>sudo usermod -aG dialout
// alice<br>and log out and in again.", "alice is in the group dialout, which may use it, but
// this session began before that: log out and in again." or "It belongs to root, group root,
// mode 0600." lineBreak and indent lay out the command on a line of its own.
std::string PermissionHint(const std::string& device, std::string_view lineBreak,
                           std::string_view indent);

}  // namespace k4
