// match: matches the finger against all users (1:N) or one (1:1).
#pragma once

#include <optional>

#include "ctl/results.h"
#include "ctl/session.h"

namespace k4::ctl {

Expected<Result> RunMatch(Session& s, std::optional<unsigned> id);  // nothing: 1:N

}  // namespace k4::ctl
