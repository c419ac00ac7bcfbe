/*
 * Enrolls one user through a conversation in which the module's replies decide what happens next.
 * EnrollCommand collects the options and RunEnroll does the work: it settles the mode, sends the
 * start frame, then reads replies and lets NextEnrollStep turn each into an action. The mode must
 * be known before the start frame, because both the first code and the reading of the replies
 * depend on it. The capture count kept in the loop numbers the finger prompts and ends up in the
 * result, which ResultText and ResultJson render.
 */
#include "ctl/commands/enroll.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "protocol/command_frames.h"
#include "protocol/enroll_step.h"
#include "protocol/reply.h"
#include "protocol/vocabulary.h"

namespace k4::ctl {

namespace {

struct EnrollResult {
    unsigned id = 0;
    int role = 0;
    std::string mode;
    unsigned captures = 0;
};

std::string ResultText(const EnrollResult& r) {
    return StrFormat("enrolled user %u (role %d, mode %s, %u captures)\n", r.id, r.role,
                     r.mode.c_str(), r.captures);
}

nlohmann::json ResultJson(const EnrollResult& r) {
    return {{"command", "enroll"},
            {"id", r.id},
            {"role", r.role},
            {"mode", r.mode},
            {"captures", r.captures}};
}

class EnrollCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        auto* cmd =
            app.add_subcommand("enroll", "Enroll a user; says when to place and lift the finger");
        cmd->add_option("--id", m_options.id, "User number")
            ->required()
            ->check(CLI::Range(0u, 65535u));
        cmd->add_option("--role", m_options.role, "Role 1 to 3 (default 1)")
            ->check(CLI::Range(1, 3));
        cmd->add_option("--mode", m_mode,
                        "Enrollment mode; default: the one the module's version text names")
            ->check(CLI::IsMember(EntryNames(EnrollModeEntries())));
        return cmd;
    }
    std::optional<Failure> CheckOptions() override {
        // No --mode leaves -1, which makes RunEnroll ask the module for its version text.
        m_options.mode = m_mode.empty() ? -1 : EnrollModeOfName(m_mode);
        return std::nullopt;
    }
    Expected<Result> Run(Session& s, Outcome&) const override { return RunEnroll(s, m_options); }

  private:
    EnrollOptions m_options;
    std::string m_mode;
};

}  // namespace

Expected<Result> RunEnroll(Session& s, const EnrollOptions& o) {
    int mode = o.mode;
    if (mode < 0) {
        K4_TAKE_REPLY(version, s.Transact(ReadVersionFrame()));
        mode = EnrollModeOfVersionText(PayloadText(version.Payload(), version.PayloadSize()));
        s.Out().Note(s.Port(),
                     StrFormat("enrollment mode %s, from the version text", EnrollModeName(mode)));
    }
    // Set before the start frame, so the text already covers a stop while that frame is being
    // sent.
    const Session::StopStateGuard stopState(s, [&] {
        return StrFormat("the enrollment of user %u was not finished: it is not stored", o.id);
    });
    K4_SEND(s, EnrollStartFrame(EnrollFirstCode(mode), o.id, o.role));
    unsigned captures = 0;
    s.Out().Prompt(s.Port(), "place", 1);
    // With three captures this runs place 1, lift 1, place 2, lift 2, place 3, then Done, whose
    // pre-increment makes the count 3; no lift prompt follows the last capture.
    for (;;) {
        K4_TAKE_REPLY(reply, s.ReadReply(s.Deadline()));
        const uint8_t code = reply.header.code;
        const EnrollStep step = NextEnrollStep(mode, code, reply.header.p3);
        switch (step.action) {
            // An unrelated reply neither counts as a capture nor prompts; continue goes back to
            // reading.
            case EnrollStep::Action::Other:
                s.Out().Note(s.Port(), StrFormat("reply 0x%02X skipped during enrollment", code));
                continue;
            case EnrollStep::Action::Failed:
                return RefusedBy(StrFormat("enrollment (reply 0x%02X)", code),
                                 MeaningOf(reply.header));
            case EnrollStep::Action::Done:
                return EnrollResult{o.id, o.role, EnrollModeName(mode), ++captures};
            case EnrollStep::Action::Send:
            case EnrollStep::Action::Wait:
                // Leaves the switch, not the loop: both actions count a capture, and they differ
                // only in whether a frame is sent before the next reply is read.
                break;
        }
        ++captures;
        s.Out().Prompt(s.Port(), "lift", captures);
        if (step.action == EnrollStep::Action::Send)
            K4_SEND(s, EnrollStepFrame(step.code));
        s.Out().Prompt(s.Port(), "place", captures + 1);
    }
}

std::unique_ptr<Command> MakeEnrollCommand() {
    return std::make_unique<EnrollCommand>();
}

}  // namespace k4::ctl
