/*
 * Has the module match the finger on its sensor against one user or all of them, and turns the
 * reply into a result or a Failure. RunMatch prompts for the finger, sends one frame and sorts the
 * reply by its verdict; only a hit goes on to the short wait for a role. A plain no-match has an
 * exit status of its own, so a script can tell it from a time-out or a refusal.
 */
#include "ctl/commands/match.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "protocol/command_frames.h"

namespace k4::ctl {

namespace {

struct MatchResult {
    bool oneToOne = false;
    unsigned id = 0;
    std::optional<int> role;  // when the module told it
};

std::string ResultText(const MatchResult& r) {
    std::string s =
        r.oneToOne ? StrFormat("user %u matches", r.id) : StrFormat("matched user %u", r.id);
    if (r.role)
        s += StrFormat(" (role %d)", *r.role);
    return s + "\n";
}

nlohmann::json ResultJson(const MatchResult& r) {
    nlohmann::json j{{"command", "match"}, {"mode", r.oneToOne ? "1:1" : "1:N"}, {"id", r.id}};
    // The key is there in either case: null says that the module told no role, which is not the
    // same as role 0.
    j["role"] = r.role ? nlohmann::json(*r.role) : nlohmann::json(nullptr);
    return j;
}

class MatchCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        auto* cmd = app.add_subcommand(
            "match", "Match the finger against all users (1:N) or one (--id, 1:1)");
        AddUserIdOption(*cmd, m_id, "User number for a 1:1 match");
        return cmd;
    }
    Expected<Result> Run(Session& s, Outcome&) const override { return RunMatch(s, m_id); }

  private:
    std::optional<unsigned> m_id;
};

}  // namespace

Expected<Result> RunMatch(Session& s, std::optional<unsigned> id) {
    MatchResult r;
    r.oneToOne = id.has_value();
    const std::string what = id ? StrFormat("1:1 match with user %u", *id) : "1:N match";
    s.Out().Prompt(s.Port(), "place", 1);
    K4_TAKE_REPLY(reply, s.Transact(id ? MatchOneFrame(*id) : MatchAnyFrame()));
    const Meaning m = MeaningOf(reply.header);
    // Only Ok leaves the switch; each other verdict returns a Failure, so the code below may take
    // the reply as a hit.
    switch (m.verdict) {
        case Verdict::Ok:
            break;
        case Verdict::TimedOut: {  // no finger: the module's time-out, not an answer
            // Built first because the new message quotes its resultName; the rest of RefusedBy's
            // Failure is kept as it is.
            Failure f = RefusedBy(what, m);
            f.message = what + StrFormat(
                                   ": no finger on the sensor: the module timed out "
                                   "(result 0x%02X, %s)",
                                   m.result, f.resultName.c_str());
            return f;
        }
        case Verdict::NoMatch: {  // the answer a match may give: its own exit status
            // No user found, with a result code other than 0: the module failed (1:N).
            if (!id && m.result != RESULT_OK) {
                Failure f = RefusedBy(what, m);
                f.message += ": no user, and the module names a failure";
                return f;
            }
            Failure f{EXIT_NO_MATCH, id ? what +
                                              ": the finger is not this user's (fingerprints "
                                              "matched failed)"
                                        : what + ": no user matches (fingerprints matched failed)"};
            f.resultCode = m.result;
            f.resultName = "NO_MATCH";
            return f;
        }
        default: {
            Failure f = RefusedBy(what, m);
            f.message += ": fingerprints matched failed";
            return f;
        }
    }
    // In a 1:N match the reply's value is the user found; in a 1:1 match the number asked for is
    // reported and the reply's value is not looked at.
    r.id = id ? *id : m.value;
    // A module may follow a hit with the user's role (reply 0x0A); it is not waited for long.
    const auto roleDeadline =
        Session::Clock::now() + std::min(s.Timeout(), std::chrono::milliseconds(300));
    // With a session time-out of 5 s this waits up to 300 ms, with one of 10 ms only 10 ms. A
    // failed read, another reply code or a role reply that is not Ok leaves role unset, and the
    // match still succeeds.
    auto role = s.ReadReply(roleDeadline);
    if (auto* reply = std::get_if<Reply>(&role);
        reply && reply->header.code == CMD_USER_ROLE && MeaningOf(reply->header).Ok())
        r.role = reply->header.p3;
    return r;
}

std::unique_ptr<Command> MakeMatchCommand() {
    return std::make_unique<MatchCommand>();
}

}  // namespace k4::ctl
