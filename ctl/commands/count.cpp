/*
 * Reads the number of enrolled users and reports it as text or JSON. The command's Run only
 * forwards to RunCount, which lies outside the unnamed namespace so that other code can count on a
 * session it already has. A failure from ReadUserCount is passed on unchanged.
 */
#include "ctl/commands/count.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"

namespace k4::ctl {

namespace {

struct CountResult {
    unsigned users = 0;
};

std::string ResultText(const CountResult& r) {
    return StrFormat("users: %u\n", r.users);
}

nlohmann::json ResultJson(const CountResult& r) {
    return {{"command", "count"}, {"users", r.users}};
}

class CountCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        return app.add_subcommand("count", "Number of enrolled users (many ports)");
    }
    // Run uses no member, so the workers share no state through this object.
    bool ManyPorts() const override { return true; }
    Expected<Result> Run(Session& s, Outcome&) const override { return RunCount(s); }
};

}  // namespace

Expected<Result> RunCount(Session& s) {
    auto users = ReadUserCount(s);
    if (auto* f = std::get_if<Failure>(&users))
        return *f;
    return CountResult{std::get<unsigned>(users)};
}

std::unique_ptr<Command> MakeCountCommand() {
    return std::make_unique<CountCommand>();
}

}  // namespace k4::ctl
