// Account names for messages.
#pragma once

#include <sys/types.h>

#include <string>

namespace k4 {

// The account name of uid, or "uid <n>" when the user database has none.
std::string UserName(uid_t uid);

}  // namespace k4
