#include "ctl/commands/features.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/format.h"
#include "base/hex.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "ctl/print/output_file.h"
#include "image/safe_file.h"
#include "protocol/command_frames.h"
#include "protocol/frame.h"

namespace k4::ctl {

namespace {

struct FeaturesResult {
    std::optional<unsigned> id;
    std::vector<uint8_t> data;
    std::string file;          // where the data was written, if anywhere
    std::string checkWarning;  // the data packet's check byte differs from its payload's XOR
};

// Drops the last character HexBytes leaves; the check is there because pop_back on an empty string
// is undefined.
std::string Hex(const std::vector<uint8_t>& data) {
    std::string s = HexBytes(data);
    if (!s.empty())
        s.pop_back();
    return s;
}

std::string ResultText(const FeaturesResult& r) {
    const std::string warning = r.checkWarning.empty() ? "" : "warning: " + r.checkWarning + "\n";
    if (!r.file.empty())
        return StrFormat("wrote %zu bytes of feature data to %s\n", r.data.size(), r.file.c_str()) +
               warning;
    return StrFormat("feature data, %zu bytes:\n%s\n", r.data.size(), Hex(r.data).c_str()) +
           warning;
}

nlohmann::json ResultJson(const FeaturesResult& r) {
    nlohmann::json j{{"command", "features"}, {"bytes", r.data.size()}};
    if (r.id)
        j["id"] = *r.id;
    if (r.file.empty())
        j["data"] = Hex(r.data);
    else
        j["file"] = r.file;
    if (!r.checkWarning.empty())
        j["check_warning"] = r.checkWarning;
    return j;
}

class FeaturesCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        auto* cmd = app.add_subcommand(
            "features", "Feature data of the finger on the sensor, or of a stored user (--id)");
        AddUserIdOption(*cmd, m_id,
                        "Stored user number (its reply ends after a pause of --timeout)");
        cmd->add_option("-o,--output", m_file, "Write the data to FILE instead of hex");
        return cmd;
    }
    // Before the finger is asked for.
    std::optional<Failure> Prepare() override { return CheckOutputFile(m_file); }
    Expected<Result> Run(Session& s, Outcome&) const override {
        return RunFeatures(s, m_id, m_file);
    }

  private:
    std::optional<unsigned> m_id;
    std::string m_file;
};

}  // namespace

Expected<Result> RunFeatures(Session& s, std::optional<unsigned> id, const std::string& file) {
    FeaturesResult r;
    r.id = id;
    const std::string what = id ? StrFormat("feature data of user %u", *id) : "feature data";
    std::optional<Reply> reply;
    if (id) {
        K4_TAKE_REPLY(userReply, s.Transact(ReadUserFeatureFrame(*id)));
        // The window waits for data after any result but 1; here any result but 0 is the
        // module's refusal, so that a refused reply never becomes a file of feature data.
        if (const Meaning m = MeaningOf(userReply.header); !m.Ok() || m.result != RESULT_OK)
            return RefusedBy(what, m);
        reply = std::move(userReply);
    } else {
        s.Out().Prompt(s.Port(), "place", 1);
        K4_TAKE_REPLY(liveReply, s.Transact(ReadFeatureFrame()));
        if (const Meaning m = MeaningOf(liveReply.header); !m.Ok())
            return RefusedBy(what, m);
        reply = std::move(liveReply);
    }
    auto packet = PacketOf(s, *reply, what, r.checkWarning);
    if (auto* f = std::get_if<Failure>(&packet))
        return *f;
    const DataPacket& p = std::get<DataPacket>(packet);
    r.data.assign(p.payload, p.payload + p.payloadSize);
    if (r.data.empty())
        return Failure{EXIT_NO_ANSWER, "the module answered with no feature data"};
    if (!file.empty()) {
        std::string reason;
        if (WriteFileReplacing(file, r.data.data(), r.data.size(), reason) !=
            FileWriteResult::Written)
            return FileFailure(EXIT_CANT_CREATE, "write", file, reason);
        r.file = file;
    }
    return r;
}

std::unique_ptr<Command> MakeFeaturesCommand() {
    return std::make_unique<FeaturesCommand>();
}

}  // namespace k4::ctl
