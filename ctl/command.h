// One k4ctl command: its options on a subcommand of its own, the checks of the options as
// parsed, and its run. Each lives in a file of its own in ctl/commands/, with its result type
// and that result's text and JSON forms; ctl/commands/commands.cpp lists them.
#pragma once

#include <optional>

#include "ctl/print/printer.h"
#include "ctl/results.h"
#include "ctl/runner.h"
#include "ctl/session.h"

namespace CLI {
class App;
}

namespace k4::ctl {

class Command {
  public:
    virtual ~Command() = default;
    // Adds the subcommand and its options to the program's.
    virtual CLI::App* Add(CLI::App& app) = 0;
    // Where the printer prints, for a command whose own output takes stdout.
    virtual void SetUpPrinter(PrinterOptions&) const {}
    // Completes the settings from the options as parsed: a usage error when they do not go
    // together. Before any port is resolved.
    virtual std::optional<Failure> CheckOptions() { return std::nullopt; }
    // Runs the parsed command; the exit status.
    virtual int Execute(Printer& out, const RunOptions& options) = 0;
};

// A command that talks to the module on each port given.
class PortCommand : public Command {
  public:
    int Execute(Printer& out, const RunOptions& options) final {
        return RunOnPorts(out, options, *this);
    }
    // Whether it runs on several ports at once.
    virtual bool ManyPorts() const { return false; }
    // Checks the command's own inputs once, before any port is opened.
    virtual std::optional<Failure> Prepare() { return std::nullopt; }
    // The command on one open port; the workers of a many-port run call it at the same time.
    virtual Expected<Result> Run(Session& s, Outcome& outcome) const = 0;
};

}  // namespace k4::ctl
