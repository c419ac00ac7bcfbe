// Runs a command on the ports of the command line: resolves them, gives each port a worker of
// its own, starts a failed port over (--retry), and ends a many-port run with the summary. The
// exit status says how the ports came out.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ctl/print/printer.h"

namespace k4::ctl {

class PortCommand;

// The global options of a run.
struct RunOptions {
    std::vector<std::string> ports;
    std::string portList;  // --ports
    std::string baud = "115200";
    double timeout = 5.0;
    double deadline = 0;  // --deadline: every command's overall limit; 0 for each one's own
    unsigned retry = 0;
    double retryDelay = 1.0;
    std::string report;       // --report: the file of the run's records, or ""
    std::string commandLine;  // as the report records it
};

// The exit status after the ports are done: 128 + the signal when one stopped the run; 73 for
// a trace that could not be written whole when nothing else failed.
int FinalExit(Printer& out, int code);

// A run that ends before any port is opened: the error, and the report of it (--report) in
// place of any earlier run's; the exit status.
int FailBeforeAnyPort(
    Printer& out, const RunOptions& options, const Failure& failure,
    std::chrono::system_clock::time_point start = std::chrono::system_clock::now());

// The command's Prepare runs once, after the ports are known and before any is opened.
int RunOnPorts(Printer& out, const RunOptions& options, PortCommand& command);

}  // namespace k4::ctl
