// baud: changes the module's baud rate; the link follows.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/errno_text.h"
#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "protocol/command_frames.h"

namespace k4::ctl {

namespace {

struct BaudResult {
    uint32_t rate = 0;
    int code = 0;
    bool forever = false;
};

std::string ResultText(const BaudResult& r) {
    return StrFormat("module and link now at %u baud%s\n", r.rate,
                     r.forever ? " (kept after power-off)" : "");
}

nlohmann::json ResultJson(const BaudResult& r) {
    return {{"command", "baud"}, {"rate", r.rate}, {"code", r.code}, {"forever", r.forever}};
}

Expected<Result> RunBaud(Session& s, uint32_t rate, bool forever) {
    const int code = BaudCodeOfRate(rate);
    // A rate the line cannot make is refused before the module is told, which would leave it
    // at a rate the link cannot follow.
    if (const PortError e = s.Link().CheckRate(rate))
        return Failure{EXIT_LINE_LOST,
                       StrFormat("cannot set the line to %u baud: %s; the module was not told and "
                                 "stays at %u baud",
                                 rate, ErrnoText(e.err).c_str(), s.Link().Rate())};
    const Session::Clock::time_point sent = Session::Clock::now();
    K4_TAKE_REPLY(reply, s.Transact(SetBaudFrame(code, forever)));
    if (const Meaning m = MeaningOf(reply.header); !m.Ok())
        return RefusedBy(StrFormat("baud rate %u", rate), m);
    // The link follows the code the module confirmed, which may differ from the one asked.
    const int confirmed = reply.header.p2;
    const uint32_t newRate = RateOfBaudCode(confirmed);
    if (newRate == 0)
        return Failure{EXIT_NO_ANSWER,
                       StrFormat("the module confirmed baud code %d, which has no rate; the "
                                 "link keeps %u baud",
                                 confirmed, s.Link().Rate())};
    // A module that takes another rate than the one asked is no success; the link stays.
    if (newRate != rate)
        return Failure{EXIT_NO_ANSWER,
                       StrFormat("baud rate %u: the module confirmed %u baud instead (code %d); "
                                 "the link stays at %u baud and the module may now be at %u "
                                 "baud: find it with --baud auto",
                                 rate, newRate, confirmed, s.Link().Rate(), newRate)};
    // The module switches once its reply has left, in its own time: the link follows when the
    // window's would, BAUD_FOLLOW_DELAY after the command went out.
    const Session::StopStateGuard stopState(s, [&] {
        return StrFormat("interrupted during the baud change: the module may be at %u baud now",
                         newRate);
    });
    if (auto f = s.Pause(sent + std::chrono::milliseconds(BAUD_FOLLOW_DELAY)))
        return *f;
    const uint32_t oldRate = s.Link().Rate();
    if (const PortError e = s.Link().SetRate(newRate))
        return Failure{EXIT_LINE_LOST, StrFormat("cannot set the line to %u baud: %s", newRate,
                                                 ErrnoText(e.err).c_str())};
    s.Out().Note(s.Port(), StrFormat("link now at %u baud; checking the module answers", newRate));
    auto check = s.Transact(UserCountFrame());
    if (auto* f = std::get_if<Failure>(&check)) {
        if (f->exitCode == EXIT_NO_ANSWER)
            f->message += StrFormat(
                " after the change to %u baud; the module may still be at %u baud: give the "
                "rate it answers at with --baud (--baud %u or --baud %u), or let k4ctl find it "
                "with --baud auto",
                newRate, oldRate, oldRate, newRate);
        return *f;
    }
    return BaudResult{newRate, confirmed, forever};
}

class BaudCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        auto* cmd = app.add_subcommand("baud", "Change the module's baud rate; the link follows");
        cmd->add_option("RATE", m_rate, "9600, 19200, 38400, 57600, 115200, 230400 or 256000")
            ->required()
            ->check(CLI::IsMember(BaudDialogEntries()));
        cmd->add_flag("--forever", m_forever, "Keep the rate after the module is powered off");
        return cmd;
    }
    Expected<Result> Run(Session& s, Outcome&) const override {
        return RunBaud(s, static_cast<uint32_t>(std::stoul(m_rate)), m_forever);
    }

  private:
    std::string m_rate;
    bool m_forever = false;
};

}  // namespace

std::unique_ptr<Command> MakeBaudCommand() {
    return std::make_unique<BaudCommand>();
}

}  // namespace k4::ctl
