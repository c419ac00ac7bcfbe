// led: drives the indicator LED, or stops it.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <span>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "protocol/command_frames.h"

namespace k4::ctl {

namespace {

struct LedOptions {
    bool stop = false;
    std::string start, end, period;  // entries of the window's lists: "R", "ALL OFF", "1s"
};

struct LedResult {
    int start = 0;
    int end = 0;
    int period = 0;
    int result = 0;  // P3 of the module's answer, not interpreted
};

// The line shows the numeric codes that were sent, not the names given as options. The module's
// answer is added in hex for the reader to judge.
std::string ResultText(const LedResult& r) {
    return StrFormat("LED set: start %d, end %d, period %d (answer 0x%02X)\n", r.start, r.end,
                     r.period, r.result);
}

nlohmann::json ResultJson(const LedResult& r) {
    return {{"command", "led"},
            {"start", r.start},
            {"end", r.end},
            {"period", r.period},
            {"result", r.result}};
}

// The entries of a list of named codes.
std::vector<std::string> Entries(std::span<const NamedCode> codes) {
    // LED options are checked against these strings, so an entry must be spelled exactly as in its
    // table of codes.
    std::vector<std::string> out;
    for (const NamedCode& c : codes) out.emplace_back(c.entry);
    return out;
}

Expected<Result> RunLed(Session& s, const LedOptions& o) {
    LedResult r;
    r.start = o.stop ? LED_ALL_OFF : LedColorCode(o.start);
    r.end = o.stop ? LED_ALL_OFF : LedColorCode(o.end);
    r.period = LedPeriodCode(o.period);
    K4_TAKE_REPLY(reply, s.Transact(LedFrame(r.start, r.end, r.period)));
    // The window only logs this reply; here it follows the general rule: P3 0 is success.
    if (reply.header.p3 != RESULT_OK)
        return Refused("LED", reply.header.p3);
    r.result = reply.header.p3;
    return r;
}

class LedCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        // IsMember keeps its own copy of the list, so this local may go out of scope before
        // parsing. The option targets are members, so the command object must outlive the parse.
        const std::vector<std::string> colors = Entries(LedColors());
        auto* cmd = app.add_subcommand("led", "Drive the indicator LED, or stop it (--stop)");
        auto* start = cmd->add_option("--start", m_options.start,
                                      "Start colour: R G B RG RB GB, 'ALL ON' or 'ALL OFF'")
                          ->check(CLI::IsMember(colors));
        auto* end = cmd->add_option("--end", m_options.end, "End colour, as --start")
                        ->check(CLI::IsMember(colors));
        cmd->add_option("--period", m_options.period,
                        "Display period: 0.5s, 1s, 1.5s or 2s (with --stop: default 1s)")
            ->check(CLI::IsMember(Entries(LedPeriods())));
        cmd->add_flag("--stop", m_options.stop, "Switch the LED off")
            ->excludes(start)
            ->excludes(end);
        return cmd;
    }
    // Fills in m_options as well as checking it. "led --start R --end G" fails for want of a
    // period, "led --stop" gets "1s", and "led --stop --period 2s" keeps its 2s.
    std::optional<Failure> CheckOptions() override {
        LedOptions& o = m_options;
        if (!o.stop && (o.start.empty() || o.end.empty() || o.period.empty()))
            return Failure{EXIT_USAGE, "led: give --start, --end and --period, or --stop"};
        if (o.period.empty())
            o.period = "1s";  // --stop: the colours are off, the period is the frame's
        return std::nullopt;
    }
    Expected<Result> Run(Session& s, Outcome&) const override { return RunLed(s, m_options); }

  private:
    LedOptions m_options;
};

}  // namespace

std::unique_ptr<Command> MakeLedCommand() {
    return std::make_unique<LedCommand>();
}

}  // namespace k4::ctl
