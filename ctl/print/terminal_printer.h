// The printer for people: results as text on out; errors, warnings, prompts and (on a
// terminal) progress bars on err. A many-port run on a terminal gives each port a line of its
// own that is rewritten, and holds the results until the ports are done.
#pragma once

#include <memory>
#include <string>

#include "ctl/print/printer.h"

namespace k4::ctl {

std::unique_ptr<Printer> MakeTerminalPrinter(const PrinterOptions& options);

// "1.2 MB", "512 B"
std::string FormatBytes(double bytes);

}  // namespace k4::ctl
