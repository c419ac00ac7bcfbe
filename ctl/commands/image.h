// image: captures the sensor image into a BMP file, or onto standard output ("-").
#pragma once

#include <string>

#include "ctl/results.h"
#include "ctl/session.h"

namespace k4::ctl {

Expected<Result> RunImage(Session& s, const std::string& file);

}  // namespace k4::ctl
