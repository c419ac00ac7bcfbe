// The printer for scripts (--json): one JSON object per line on out, results, errors, prompts,
// progress, notes, warnings, retries and the summary alike. On a terminal the prompts go to err
// as text as well, for the one at the sensor.
#pragma once

#include <memory>

#include "ctl/print/printer.h"

namespace k4::ctl {

std::unique_ptr<Printer> MakeJsonPrinter(const PrinterOptions& options);

}  // namespace k4::ctl
