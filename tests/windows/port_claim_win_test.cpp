// The named mutex an opener of a COM port holds, run as .exe under Wine: whatever holds the
// port's name first (another opener's mutex, or an object of another kind) makes the port busy
// before any device is opened; with the name free the open goes on to the device. The port
// numbers are ones no prefix maps, so that the device itself is never there.
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>

#include <string>

#include "serial/configured_port.h"
#include "serial/port_error.h"
#include "serial/sync_link.h"

namespace k4::test {
namespace {

TEST(PortClaim, WhateverHoldsThePortsNameMakesItBusyAndAFreeNameReachesTheDevice) {
    struct Case {
        const char* what;
        const char* port;
        const char* name;                  // the port's mutex
        HANDLE (*hold)(const char* name);  // nullptr: the name is free
        PortErrorKind want;
    };
    const Case cases[] = {
        {"another opener's mutex", "\\\\.\\COM241", "Global\\k4ctl-port-COM241",
         [](const char* n) { return CreateMutexA(nullptr, FALSE, n); }, PortErrorKind::Busy},
        {"the same name in lower case", "\\\\.\\com242", "Global\\k4ctl-port-COM242",
         [](const char* n) { return CreateMutexA(nullptr, FALSE, n); }, PortErrorKind::Busy},
        {"an event squatting the name", "\\\\.\\COM243", "Global\\k4ctl-port-COM243",
         [](const char* n) { return CreateEventA(nullptr, TRUE, FALSE, n); }, PortErrorKind::Busy},
        {"a free name", "\\\\.\\COM244", nullptr, nullptr, PortErrorKind::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE held = c.hold ? c.hold(c.name) : nullptr;
        if (c.hold) {
            ASSERT_NE(held, nullptr);
        }
        const ConfiguredPort port = SyncLink::OpenPort(c.port, 115200);
        EXPECT_FALSE(port.handle);
        EXPECT_EQ(port.error.kind, c.want) << PortErrorText(port.error);
        if (c.want == PortErrorKind::Busy) {
            EXPECT_EQ(PortErrorText(port.error),
                      std::string(c.port) + ": another program has it open");
        }
        if (held)
            CloseHandle(held);
    }
}

// A failed open lets go of the name: the next open of the port gets as far as the device again.
TEST(PortClaim, AFailedOpenLetsGoOfThePortsName) {
    for (int i = 0; i < 2; ++i) {
        const ConfiguredPort port = SyncLink::OpenPort("\\\\.\\COM245", 115200);
        EXPECT_EQ(port.error.kind, PortErrorKind::Missing) << PortErrorText(port.error);
    }
    HANDLE probe = CreateMutexA(nullptr, FALSE, "Global\\k4ctl-port-COM245");
    ASSERT_NE(probe, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(probe);
}

}  // namespace
}  // namespace k4::test
