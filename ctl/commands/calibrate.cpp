// calibrate: calibrates the sensor.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "protocol/command_frames.h"

namespace k4::ctl {

namespace {

// Carries no data, since success is all there is to report; the type exists to pick the text and
// JSON forms below.
struct CalibrateResult {};

std::string ResultText(const CalibrateResult&) {
    return "calibration success\n";
}

nlohmann::json ResultJson(const CalibrateResult&) {
    return {{"command", "calibrate"}};
}

class CalibrateCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        return app.add_subcommand("calibrate", "Calibrate the sensor");
    }
    Expected<Result> Run(Session& s, Outcome&) const override {
        K4_TAKE_REPLY(reply, s.Transact(CalibrateFrame()));
        if (const Meaning m = MeaningOf(reply.header); !m.Ok()) {
            // Starts from the common refusal and replaces only its message, so the exit code stays
            // the one RefusedBy chose.
            Failure f = RefusedBy("calibration", m);
            // Shows the same byte twice, signed and raw: 0xFF reads as "error code -1 (result
            // 0xFF)".
            f.message = StrFormat("calibration failed: error code %d (result 0x%02X)",
                                  static_cast<int8_t>(reply.header.p3), reply.header.p3);
            return f;
        }
        return CalibrateResult{};
    }
};

}  // namespace

std::unique_ptr<Command> MakeCalibrateCommand() {
    return std::make_unique<CalibrateCommand>();
}

}  // namespace k4::ctl
