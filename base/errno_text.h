// The system's text for an errno value, safe to call from any thread.
#pragma once

#include <string>

namespace k4 {

// "No such file or directory" for ENOENT; "Unknown error <n>" (or the system's own words) for a
// value the system does not know.
std::string ErrnoText(int err);

}  // namespace k4
