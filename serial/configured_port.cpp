/*
 * Opens a port, then reads, adjusts and applies its line settings, stopping at the first step that
 * fails.
 */
#include "serial/configured_port.h"

#include "serial/internal/port_handle.h"
#include "serial/internal/terminal.h"

namespace k4 {

ConfiguredPort OpenConfiguredPort(const std::string& path, const char* definition) {
    ConfiguredPort port;
    port.handle = PortHandle::OpenExclusive(path, &port.error);
    if (!port.handle)
        return port;
    const int fd = port.handle->fd();
    PortError error = ReadLineSettings(fd, port.settings);
    if (!error) {
        port.settings.eventChar = EVENT_CHAR;
        port.settings.rtsOn = true;
        error = ParseLineDefinition(definition, port.settings);
        if (!error)
            error = ApplyLineSettings(fd, port.settings, port.handle->Saved());
    }
    // The handle stays set after a failed configuration, so callers must check error and not just
    // the handle.
    if (error) {
        port.error = std::move(error);
        port.error.device = path;
    }
    // Runs even when configuring failed.
    PurgePort(fd);
    return port;
}

}  // namespace k4
