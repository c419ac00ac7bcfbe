#include "base/user_name.h"

#include <pwd.h>

#include <vector>

namespace k4 {

std::string UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace k4
