/*
 * Gives the commands shared ways to word failures, read the user count and declare the --id
 * option.
 */
#include "ctl/commands/helpers.h"

#include <CLI/CLI.hpp>

#include "protocol/command_frames.h"

namespace k4::ctl {

Failure RefusedBy(const std::string& what, const Meaning& m) {
    return Refused(what, m.result, m.family == ResultFamily::Download);
}

Failure FileFailure(int exitCode, const std::string& what, const std::string& path,
                    const std::string& reason) {
    return Failure{exitCode, "cannot " + what + " " + path + ": " + reason};
}

Expected<unsigned> ReadUserCount(Session& s) {
    // A failed exchange returns from inside the macro; below it a reply has arrived.
    K4_TAKE_REPLY(reply, s.Transact(UserCountFrame()));
    const Meaning m = MeaningOf(reply.header);
    if (!m.Ok())
        return RefusedBy("user count", m);
    return m.value;
}

// id stays empty when the option is not given; 0 is refused, so it cannot stand for that.
CLI::Option* AddUserIdOption(CLI::App& command, std::optional<unsigned>& id,
                             const std::string& text) {
    return command.add_option("--id", id, text)->check(CLI::Range(1u, 65535u));
}

}  // namespace k4::ctl
