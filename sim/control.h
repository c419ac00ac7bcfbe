// The simulator's control language: one command per line changes the sensor, the settings or
// injects a fault. Used by the k4sim program on its standard input and by SimOnPty::Control.
#pragma once

#include <string>
#include <string_view>

#include "sim/k4_module.h"

namespace k4 {

struct ControlResult {
    bool ok = true;
    bool quit = false;  // "quit": the caller stops serving
    std::string text;   // "ok", "error: ...", or what was asked for
};

// Applies one line to the module. Numbers are decimal or 0x-prefixed hexadecimal.
ControlResult ApplyControl(K4Module& module, std::string_view line);

// The commands, one per line, for --help and "help".
const char* ControlHelp();

}  // namespace k4
