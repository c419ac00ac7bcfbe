// What several of k4ctl's commands need alike. It is here only so that no command copies
// another's code; each command's own things stay in its file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/results.h"
#include "ctl/session.h"
#include "protocol/data_packet.h"
#include "protocol/reply_meaning.h"
#include "protocol/vocabulary.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace k4::ctl {

// Takes the reply out of an Expected<Reply>, or returns its failure from the caller.
#define K4_TAKE_REPLY(name, expr)                                    \
    auto name##Expected = (expr);                                    \
    if (auto* name##Failure = std::get_if<Failure>(&name##Expected)) \
        return *name##Failure;                                       \
    Reply& name = std::get<Reply>(name##Expected)

#define K4_SEND(session, frame)                   \
    if (auto sendFailure = (session).Send(frame)) \
    return *sendFailure

// The refusal of a reply whose meaning is not Ok.
Failure RefusedBy(const std::string& what, const Meaning& m);

// "cannot <what> <path>: <reason>"
Failure FileFailure(int exitCode, const std::string& what, const std::string& path,
                    const std::string& reason);

// Clears the session's left state when the command returns.
struct LeftStateScope {
    Session& s;
    LeftStateScope(Session& session, std::function<std::string()> state) : s(session) {
        s.SetLeftState(std::move(state));
    }
    ~LeftStateScope() { s.SetLeftState({}); }
    LeftStateScope(const LeftStateScope&) = delete;
    LeftStateScope& operator=(const LeftStateScope&) = delete;
};

// The data packet of a data reply. Wrong marks are the module's fault against the protocol and
// nothing of the packet is used; a check byte that differs from its payload's XOR is said as a
// warning and kept in checkWarning, and the packet is used.
Expected<DataPacket> PacketOf(Session& s, const Reply& reply, const std::string& what,
                              std::string& checkWarning);

// The module's version text as it reads it (0x26): a refusal (P3 other than 0) and a packet
// with wrong marks are failures.
struct VersionText {
    std::string raw;           // the payload up to its first zero byte, as the module sent it
    std::string text;          // the same in UTF-8
    std::string checkWarning;  // the packet's check byte differs from its payload's XOR
};
Expected<VersionText> ReadVersion(Session& s, const std::string& what);

// --expect-version PATTERN on a command that reads the version text.
CLI::Option* AddExpectVersionOption(CLI::App& command, std::string& pattern);

// A version text that does not match the pattern (a shell glob, fnmatch): EXIT_WRONG_VERSION,
// both texts said; the version before the command too when it was read.
std::optional<Failure> CheckExpectedVersion(const std::string& pattern, const std::string& text,
                                            const std::optional<std::string>& before = {});

// The number of enrolled users, as the module counts them.
Expected<unsigned> ReadUserCount(Session& s);

// A stored user's number, 1 to 65535: --id.
CLI::Option* AddUserIdOption(CLI::App& command, std::optional<unsigned>& id,
                             const std::string& text);

// The texts of a list's entries, without its empty choice.
template <class List>
std::vector<std::string> EntryNames(const List& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries)
        if (std::string_view(e) != kNoChoice)
            names.emplace_back(e);
    return names;
}

}  // namespace k4::ctl
