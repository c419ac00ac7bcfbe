/*
 * Detects the module by asking for its user count, then reads its version text and takes the
 * enrollment mode from it. RunInfo makes the two requests in that order and stops at the first
 * failure, so a result exists only when both were answered. InfoCommand has no options and keeps
 * no state, so Run works from the session alone.
 */
#include "ctl/commands/info.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "protocol/command_frames.h"
#include "protocol/reply.h"
#include "protocol/text.h"
#include "protocol/vocabulary.h"

namespace k4::ctl {

namespace {

struct InfoResult {
    bool detected = false;
    unsigned users = 0;
    std::string version;
    std::string mode;  // enrollment mode named by the version text
};

std::string ResultText(const InfoResult& r) {
    return StrFormat("module detected\nusers: %u\nversion: %s\nenrollment mode: %s\n", r.users,
                     r.version.c_str(), r.mode.c_str());
}

nlohmann::json ResultJson(const InfoResult& r) {
    return {{"command", "info"},
            {"detected", r.detected},
            {"users", r.users},
            {"version", r.version},
            {"mode", r.mode}};
}

class InfoCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        return app.add_subcommand(
            "info", "Detect the module: user count, version text and enrollment mode (many ports)");
    }
    bool ManyPorts() const override { return true; }
    Expected<Result> Run(Session& s, Outcome&) const override { return RunInfo(s); }
};

}  // namespace

Expected<Result> RunInfo(Session& s) {
    InfoResult info;
    // Unpacked by hand because K4_TAKE_REPLY works on an Expected of Reply, and this one holds a
    // number.
    auto users = ReadUserCount(s);
    if (auto* f = std::get_if<Failure>(&users))
        return *f;
    info.detected = true;
    info.users = std::get<unsigned>(users);
    K4_TAKE_REPLY(version, s.Transact(ReadVersionFrame()));
    const std::string text = PayloadText(version.Payload(), version.PayloadSize());
    // Converted because JSON text must be UTF-8.
    info.version = GbkToUtf8(text);
    // Takes the text as received, not the UTF-8 copy made for output.
    info.mode = EnrollModeName(EnrollModeOfVersionText(text));
    return info;
}

std::unique_ptr<Command> MakeInfoCommand() {
    return std::make_unique<InfoCommand>();
}

}  // namespace k4::ctl
