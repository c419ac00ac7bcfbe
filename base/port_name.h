// Port names: "COM<n>", the names the tools give serial ports.
#pragma once

#include <string>
#include <string_view>

namespace k4 {

// The highest port number a name may carry.
inline constexpr unsigned MAX_COM_NUMBER = 9999;

// The number of "COM<n>": "COM" in capitals, then n from 1 to MAX_COM_NUMBER in decimal without
// a leading zero. 0 for anything else ("COM0", "COM01", "com3", "COM3 ", "COM12345").
unsigned ComNumberOf(std::string_view name);

// What an operator typed for a port, as a port name: letters in capitals ("com3" is "COM3").
// Whether the result names a port is for ComNumberOf to say.
std::string TypedPortName(std::string_view typed);

// "COM<n>".
std::string ComName(unsigned number);

}  // namespace k4
