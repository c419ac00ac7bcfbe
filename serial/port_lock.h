// Sharing a serial device with other programs, by the conventions of Linux serial tools: a
// UUCP lock file "LCK..<device>" in the lock folder holding the owner's PID (a lock of a dead
// process is stale and taken over; the locks of live programs are honoured), and the look
// through /proc of serial/port_holder.h.
#pragma once

#include <optional>
#include <string>

#include "serial/port_holder.h"

namespace k4 {

// Another process that holds devicePath: by a UUCP lock file with a live PID, or by an open
// descriptor found in /proc/*/fd (FindOpenerInProc). std::nullopt when there is none (our own
// process excluded).
std::optional<PortHolder> FindPortHolder(const std::string& devicePath);

// The folder of the lock files: $K4_LOCK_DIR when set, otherwise /var/lock.
std::string PortLockDirectory();

// The lock file's name for a device: "LCK.." and the device's path below /dev with '/' turned
// into '_' ("LCK..ttyUSB0", "LCK..pts_3"); for a device outside /dev its file name. Symbolic
// links are resolved first, so every name of a device leads to the same lock.
std::string PortLockFileName(const std::string& devicePath);

}  // namespace k4
