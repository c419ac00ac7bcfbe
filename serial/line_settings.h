// A line's settings in plain names (rate, framing, the event character and RTS), and the line
// definition string every front end describes them with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "serial/port_error.h"

namespace k4 {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OneAndHalf, Two };

// The event character: every port is opened with it, and the window's port announces its
// arrival.
inline constexpr char EVENT_CHAR = 'q';

struct LineSettings {
    uint32_t rate = 0;
    uint8_t dataBits = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    char eventChar = 0;
    bool rtsOn = false;  // RTS raised while the line is open
};

// The line definition string: "baud=<b> parity=<first letter of parity> data=<d> stop=<s>".
std::string LineDefinition(std::string_view baud, std::string_view parity, std::string_view data,
                           std::string_view stop);

// Applies a definition such as "baud=115200 parity=N data=8 stop=1" to settings. Keys: baud (a
// positive rate), parity (N, E, O, M, S), data (5 to 8), stop (1, 1.5, 2); keys and letters in
// either case. Anything else is kind Config with errno EINVAL (step "BuildCommDCB()"), and
// settings stay as they were.
PortError ParseLineDefinition(const char* definition, LineSettings& settings);

}  // namespace k4
