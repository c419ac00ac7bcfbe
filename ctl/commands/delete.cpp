// delete: deletes one user or all users.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "protocol/command_frames.h"

namespace k4::ctl {

namespace {

// The id means something only while all is false; otherwise it stays 0.
struct DeleteResult {
    bool all = false;
    unsigned id = 0;
};

std::string ResultText(const DeleteResult& r) {
    return r.all ? std::string("deleted all users\n") : StrFormat("deleted user %u\n", r.id);
}

// Deleting user 5 gives "all": false and "id": 5. For all users the id key is left out, so its 0
// cannot be taken for a user number.
nlohmann::json ResultJson(const DeleteResult& r) {
    nlohmann::json j{{"command", "delete"}, {"all", r.all}};
    if (!r.all)
        j["id"] = r.id;
    return j;
}

// Nothing for id: all users.
Expected<Result> RunDelete(Session& s, std::optional<unsigned> id) {
    const CommandFrame frame = id ? DeleteUserFrame(*id) : DeleteAllFrame();
    K4_TAKE_REPLY(reply, s.Transact(frame));
    if (const Meaning m = MeaningOf(reply.header); !m.Ok())
        return RefusedBy(id ? StrFormat("delete user %u", *id) : std::string("delete all users"),
                         m);
    // No id gives {true, 0}; id 5 gives {false, 5}.
    return DeleteResult{!id, id.value_or(0)};
}

class DeleteCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        auto* cmd = app.add_subcommand("delete", "Delete one user or all users");
        auto* id = AddUserIdOption(*cmd, m_id, "User number");
        // The parser refuses --all together with --id; CheckOptions handles the case where both
        // are absent.
        cmd->add_flag("--all", m_all, "Delete all users")->excludes(id);
        return cmd;
    }
    std::optional<Failure> CheckOptions() override {
        // This check must stay: RunDelete takes an empty id to mean all users, so a bare "delete"
        // would otherwise erase everyone.
        if (!m_all && !m_id)
            return Failure{EXIT_USAGE, "delete: give --id N or --all"};
        return std::nullopt;
    }
    // m_all need not be passed on, because with --all the id is empty.
    Expected<Result> Run(Session& s, Outcome&) const override { return RunDelete(s, m_id); }

  private:
    std::optional<unsigned> m_id;
    bool m_all = false;
};

}  // namespace

std::unique_ptr<Command> MakeDeleteCommand() {
    return std::make_unique<DeleteCommand>();
}

}  // namespace k4::ctl
