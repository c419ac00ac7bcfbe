// What the Linux build has and Windows does not: UUCP lock files, /proc, groups that grant a
// device, the virtual-port folder and the settings to put back from a signal handler. A COM
// port is held by its one opener (share mode 0 and the port's mutex, port_win.cpp) and let go
// of by the system when the process ends.
#include "serial/port_access.h"
#include "serial/port_lock.h"
#include "serial/port_map.h"
#include "serial/port_release.h"

namespace k4 {

std::optional<PortHolder> FindPortHolder(const std::string&) {
    return std::nullopt;  // Windows names no process that holds a COM port
}

std::string PermissionHint(const std::string&, std::string_view, std::string_view) {
    return {};
}

std::string PortLockDirectory() {
    return {};
}

std::string PortLockFileName(const std::string&) {
    return {};
}

std::string VirtualPortDir() {
    return {};
}

VirtualPortFolder CheckVirtualPortDir(bool) {
    return {};
}

void ReleaseRecordedPortsNow() {}

}  // namespace k4
