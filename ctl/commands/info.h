// info: detects the module and says its user count, version text and enrollment mode.
#pragma once

#include "ctl/results.h"
#include "ctl/session.h"

namespace k4::ctl {

// With a pattern, a version text that does not match it fails (EXIT_WRONG_VERSION).
Expected<Result> RunInfo(Session& s, Outcome& outcome, const std::string& expectVersion = {});

}  // namespace k4::ctl
