#include "ctl/commands/commands.h"

namespace k4::ctl {

// Each command's file defines its maker. A new command: its file, its maker here and in the
// list below, its section in docs/man/k4ctl.1 and its words in packaging/k4ctl.bash-completion.
std::unique_ptr<Command> MakePortsCommand();
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeCountCommand();
std::unique_ptr<Command> MakeEnrollCommand();
std::unique_ptr<Command> MakeDeleteCommand();
std::unique_ptr<Command> MakeMatchCommand();
std::unique_ptr<Command> MakeFeaturesCommand();
std::unique_ptr<Command> MakeImageCommand();
std::unique_ptr<Command> MakeDownloadCommand();
std::unique_ptr<Command> MakeBaudCommand();
std::unique_ptr<Command> MakeEnrollConfigCommand();
std::unique_ptr<Command> MakeLedCommand();
std::unique_ptr<Command> MakeCalibrateCommand();
std::unique_ptr<Command> MakeSwitchCommand();
std::unique_ptr<Command> MakeBatchCommand();

std::vector<std::unique_ptr<Command>> MakeCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    for (auto* make : {
             MakePortsCommand,
             MakeInfoCommand,
             MakeCountCommand,
             MakeEnrollCommand,
             MakeDeleteCommand,
             MakeMatchCommand,
             MakeFeaturesCommand,
             MakeImageCommand,
             MakeDownloadCommand,
             MakeBaudCommand,
             MakeEnrollConfigCommand,
             MakeLedCommand,
             MakeCalibrateCommand,
             MakeSwitchCommand,
             MakeBatchCommand,
         })
        commands.push_back(make());
    return commands;
}

}  // namespace k4::ctl
