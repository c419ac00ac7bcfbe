// switch: sends the packet that switches the module's command set.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "ctl/command.h"
#include "protocol/command_frames.h"
#include "protocol/vocabulary.h"

namespace k4::ctl {

namespace {

struct SwitchResult {};

std::string ResultText(const SwitchResult&) {
    return "switch packet sent\n";
}

nlohmann::json ResultJson(const SwitchResult&) {
    return {{"command", "switch"}};
}

class SwitchCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        return app.add_subcommand("switch",
                                  "Send the packet that switches the module's command set");
    }
    Expected<Result> Run(Session& s, Outcome&) const override {
        if (auto f = s.Send(SWITCH_PACKET.data(), SWITCH_PACKET.size()))
            return *f;
        // Nothing answers the switch packet; the pause lets the module take it before the port
        // closes.
        if (auto f = s.Pause(Session::Clock::now() + std::chrono::milliseconds(SWITCH_PAUSE)))
            return *f;
        return SwitchResult{};
    }
};

}  // namespace

std::unique_ptr<Command> MakeSwitchCommand() {
    return std::make_unique<SwitchCommand>();
}

}  // namespace k4::ctl
