// K4Module's user store: users added and removed, the store's text form, and the user-role
// reply.
#include <charconv>
#include <string>

#include "sim/k4_module.h"

namespace k4 {

// Refuses a number outside 1..65535, a role outside 1..3 and a number already in use, so an
// existing user is never overwritten. The finger is not checked for duplicates. As in RemoveUser,
// Touch is reached only when the store really changed.
bool K4Module::AddUser(unsigned number, uint8_t role, uint32_t finger) {
    if (number < 1 || number > 0xFFFF || role < 1 || role > 3 || m_users.count(number))
        return false;
    m_users[number] = SimUser{role, finger};
    Touch();
    return true;
}

bool K4Module::RemoveUser(unsigned number) {
    if (!m_users.erase(number))
        return false;
    Touch();
    return true;
}

// One line per user in ascending number order after the header: user 7 with role 2 and finger 9
// becomes "7 2 9". LoadStore reads this form back.
std::string K4Module::SaveStore() const {
    std::string out = "K4SIM-STORE 1\n";
    for (const auto& [number, u] : m_users)
        out += std::to_string(number) + " " + std::to_string(u.role) + " " +
               std::to_string(u.finger) + "\n";
    return out;
}

// Parses into a local map and replaces m_users only after the last line has passed, so a failed
// load leaves the current users as they were.
bool K4Module::LoadStore(std::string_view text, std::string* error) {
    auto fail = [&](size_t line, const char* why) {
        if (error)
            *error = "line " + std::to_string(line) + ": " + why;
        return false;
    };
    std::map<unsigned, SimUser> users;
    size_t lineNo = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without a newline is still read: substr took all that was left, and the
        // emptied text ends the loop.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The header has to be the very first line; blank lines are skipped only after it.
        if (lineNo == 1) {
            if (line != "K4SIM-STORE 1")
                return fail(lineNo, "not a user store");
            continue;
        }
        if (line.empty())
            continue;
        uint64_t v[3];
        const char* p = line.data();
        const char* end = line.data() + line.size();
        for (auto& x : v) {
            while (p < end && *p == ' ') ++p;
            // from_chars skips no blanks itself, hence the loop before it. Into an unsigned type
            // it takes no minus sign, and a number beyond 64 bits is an error too.
            auto [q, ec] = std::from_chars(p, end, x);
            if (ec != std::errc{})
                return fail(lineNo, "expected: user role finger");
            p = q;
        }
        while (p < end && *p == ' ') ++p;
        if (p != end)
            return fail(lineNo, "expected: user role finger");
        // The ranges are checked on the 64-bit values, before the casts below narrow them; a role
        // of 257 would otherwise turn into 1.
        if (v[0] < 1 || v[0] > 0xFFFF)
            return fail(lineNo, "user number not in 1..65535");
        if (v[1] < 1 || v[1] > 3)
            return fail(lineNo, "role not in 1..3");
        if (v[2] > 0xFFFFFFFFu)
            return fail(lineNo, "finger not a 32-bit number");
        // emplace keeps the first entry and reports the second, which makes a repeated number an
        // error.
        if (!users
                 .emplace(static_cast<unsigned>(v[0]),
                          SimUser{static_cast<uint8_t>(v[1]), static_cast<uint32_t>(v[2])})
                 .second)
            return fail(lineNo, "user listed twice");
    }
    // Only a text without any line ends here; a header alone is valid and loads an empty store.
    if (lineNo == 0)
        return fail(1, "empty file");
    m_users = std::move(users);
    Touch();
    return true;
}

// The last byte carries the role, or RESULT_NO_USER in its place when the number is not stored.
void K4Module::SendUserRole(unsigned user) {
    auto it = m_users.find(user);
    Reply(CMD_USER_ROLE, user >> 8, user & 0xFF,
          it != m_users.end() ? it->second.role : RESULT_NO_USER);
}

}  // namespace k4
