// info: detects the module and says its user count, version text and enrollment mode.
#pragma once

#include "ctl/results.h"
#include "ctl/session.h"

namespace k4::ctl {

Expected<Result> RunInfo(Session& s);

}  // namespace k4::ctl
