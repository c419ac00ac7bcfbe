// k4ctl's commands, in the order --help lists them.
#pragma once

#include <memory>
#include <vector>

#include "ctl/command.h"

namespace k4::ctl {

std::vector<std::unique_ptr<Command>> MakeCommands();

}  // namespace k4::ctl
