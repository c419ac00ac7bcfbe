// Whether an output file (an image, feature data, a report) can be written where it is asked
// for, checked before any port is opened, so that no finger is asked for in vain.
#pragma once

#include <optional>
#include <string>

#include "ctl/results.h"

namespace k4::ctl {

// A failure (exit 73) when the shared-folder rule refuses path (see OpenOutputFile), when it
// names something other than a regular file, a file this user may not write, or a new file in a
// folder that does not exist or may not be written; "-" and "" pass.
std::optional<Failure> CheckOutputFile(const std::string& path);

}  // namespace k4::ctl
