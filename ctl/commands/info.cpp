/*
 * Asks the module for its user count, then its version text, and makes one result of both answers,
 * printed as text or as JSON. RunInfo does the work on a session; the command class only keeps the
 * version pattern and passes it on. The first step that fails ends the run with its Failure, so a
 * result means that both reads succeeded. The Outcome gets the version before the pattern is
 * checked and so keeps it when that check fails.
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
    std::string mode;             // the enrollment mode the version text names; "" when none
    std::string checkWarning;     // the version packet's check byte differs from its payload's XOR
    std::string expectedVersion;  // --expect-version, which the version text matches
};

std::string ResultText(const InfoResult& r) {
    const std::string mode = r.mode.empty() ? "not named by the version text" : r.mode;
    std::string text = StrFormat("module detected\nusers: %u\nversion: %s\nenrollment mode: %s\n",
                                 r.users, r.version.c_str(), mode.c_str());
    if (!r.checkWarning.empty())
        text += "warning: " + r.checkWarning + "\n";
    return text;
}

nlohmann::json ResultJson(const InfoResult& r) {
    // A mode that is not known stays in the object as null, while check_warning and
    // expected_version appear only when they have something to say.
    nlohmann::json j{{"command", "info"},
                     {"detected", r.detected},
                     {"users", r.users},
                     {"version", r.version},
                     {"mode", r.mode.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.mode)}};
    if (!r.checkWarning.empty())
        j["check_warning"] = r.checkWarning;
    if (!r.expectedVersion.empty())
        j["expected_version"] = r.expectedVersion;
    return j;
}

class InfoCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        auto* cmd = app.add_subcommand(
            "info", "Detect the module: user count, version text and enrollment mode (many ports)");
        AddExpectVersionOption(*cmd, m_expectVersion);
        return cmd;
    }
    bool ManyPorts() const override { return true; }
    Expected<Result> Run(Session& s, Outcome& outcome) const override {
        return RunInfo(s, outcome, m_expectVersion);
    }

  private:
    std::string m_expectVersion;
};

}  // namespace

Expected<Result> RunInfo(Session& s, Outcome& outcome, const std::string& expectVersion) {
    InfoResult info;
    auto users = ReadUserCount(s);
    if (auto* f = std::get_if<Failure>(&users))
        return *f;
    // An answered user count is what counts as detection; when that read fails RunInfo has already
    // returned, so no result it gives carries false here.
    info.detected = true;
    info.users = std::get<unsigned>(users);
    auto version = ReadVersion(s, "version");
    if (auto* f = std::get_if<Failure>(&version))
        return *f;
    const VersionText& v = std::get<VersionText>(version);
    info.version = v.text;
    info.checkWarning = outcome.checkWarning = v.checkWarning;
    outcome.versionAfter = v.text;
    if (!expectVersion.empty()) {
        if (auto f = CheckExpectedVersion(expectVersion, v.text))
            return *f;
        info.expectedVersion = expectVersion;
    }
    // The mode only where the text names one; the window's guess (1C3R) is no fact.
    const std::string named = EnrollModeName(EnrollModeOfVersionText(v.raw));
    // The name is looked for in the raw text. When it does not occur there, mode stays empty,
    // which prints as "not named by the version text" and as null in JSON.
    if (v.raw.find(named) != std::string::npos)
        info.mode = named;
    return info;
}

std::unique_ptr<Command> MakeInfoCommand() {
    return std::make_unique<InfoCommand>();
}

}  // namespace k4::ctl
