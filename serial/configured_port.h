// A port opened exclusively and configured from a line definition string, the way every front
// end opens one: the device's settings are read, the event character and RTS set, the
// definition applied, and both queues purged.
#pragma once

#include <memory>
#include <string>

#include "serial/line_settings.h"
#include "serial/port_error.h"

namespace k4 {

class PortHandle;

struct ConfiguredPort {
    std::shared_ptr<PortHandle> handle;  // null when the device could not be opened
    LineSettings settings;
    // Why the device could not be opened (see PortHandle::OpenExclusive), or kind Config with
    // the configuration call that failed ("GetCommState()", "BuildCommDCB()", "SetCommState()")
    // when it was opened but not configured; handle is set then.
    PortError error;
};

ConfiguredPort OpenConfiguredPort(const std::string& path, const char* definition);

}  // namespace k4
