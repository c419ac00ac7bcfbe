// count: the number of enrolled users.
#pragma once

#include "ctl/results.h"
#include "ctl/session.h"

namespace k4::ctl {

Expected<Result> RunCount(Session& s);

}  // namespace k4::ctl
