// The line definition of SyncLink at a rate, for the files that implement it.
#pragma once

#include <cstdint>
#include <string>

#include "serial/line_settings.h"

namespace k4 {

// No parity, 8 data bits and 1 stop bit at this rate.
std::string SyncLinkDefinition(uint32_t baudRate);

// The settings as they are, at that rate: into settings, or the error of the definition.
PortError SettingsAtRate(uint32_t baudRate, LineSettings& settings);

}  // namespace k4
