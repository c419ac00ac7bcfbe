// The serial layer's own: the record of open ports that ReleaseRecordedPortsNow
// (serial/port_release.h) goes through.
#pragma once

#include "serial/internal/termios2.h"

namespace k4 {

// Records an open port: its descriptor, the settings to put back and its lock file ("" for
// none). The slot it took, or -1 when the table is full.
int RecordOpenPort(int fd, const termios2& saved, const char* lockPath);
// Forgets the port of that slot (before its descriptor is closed). -1 is ignored.
void ForgetOpenPort(int slot);

}  // namespace k4
