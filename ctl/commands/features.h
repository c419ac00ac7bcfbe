// features: the feature data of the finger on the sensor, or of a stored user.
#pragma once

#include <optional>
#include <string>

#include "ctl/results.h"
#include "ctl/session.h"

namespace k4::ctl {

// Nothing for id: the finger on the sensor. A file of "" prints the data instead.
Expected<Result> RunFeatures(Session& s, std::optional<unsigned> id, const std::string& file);

}  // namespace k4::ctl
