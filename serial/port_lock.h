// Who holds a serial port that cannot be opened because it is busy.
#pragma once

#include <optional>
#include <string>

namespace k4 {

struct PortHolder {
    long pid = 0;
    std::string program;  // e.g. "ModemManager"
};

// The first process (other than this one) that has the device open, from a scan of
// /proc/*/fd; nothing when none is found or the scan is not permitted.
std::optional<PortHolder> FindPortHolder(const std::string& devicePath);

}  // namespace k4
