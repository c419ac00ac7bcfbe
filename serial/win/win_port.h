// A COM port of Windows, opened for overlapped I/O, and the calls on it the serial layer's
// Windows files share.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "serial/line_settings.h"
#include "serial/port_error.h"

namespace k4 {

class PortHandle {
  public:
    PortHandle(HANDLE claim, HANDLE port, HANDLE readDone, HANDLE writeDone)
        : claim(claim), port(port), readDone(readDone), writeDone(writeDone) {}
    ~PortHandle();
    PortHandle(const PortHandle&) = delete;
    PortHandle& operator=(const PortHandle&) = delete;

    const HANDLE claim;  // the port's named mutex (ClaimPort)
    const HANDLE port;
    const HANDLE readDone;  // manual-reset events of the overlapped calls
    const HANDLE writeDone;
};

// The kind a failed call's system error stands for, with the errno that says it in the texts
// the Linux build gives: a port that is not there is Missing, one another program holds (share
// mode 0) Busy, and on a line already open the errors of a removed adapter are a hang-up.
PortError WinError(DWORD error, const char* step, PortPhase phase);

// Applies the settings (the DCB is built from zero when the port has none to read), then reads
// the rate back: a rate the driver did not take is kind Config with errno EINVAL.
PortError ApplyDcb(HANDLE port, const LineSettings& settings);

}  // namespace k4
