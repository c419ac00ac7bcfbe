// k4ctl: the fingerprint module from the command line, on one port or many at once. The
// program's own options are here; each command's are in its file (ctl/commands/).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/commands.h"
#include "ctl/print/printer.h"
#include "ctl/report/report.h"
#include "ctl/runner.h"
#include "ctl/stop_signal.h"
#include "k4_version.h"
#include "protocol/vocabulary.h"

namespace k4::ctl {
namespace {

// The parser writes into these fields by reference, so the object must outlive the parse. run is
// handed on to the command; the other fields only set up the printer and its traces in Main.
struct Globals {
    RunOptions run;
    bool json = false;
    std::string trace;
    std::string traceDir;
    bool quiet = false;
    bool verbose = false;
};

// Seconds in [low, high], with a plain message when out of range.
CLI::Validator Seconds(double low, double high) {
    // The parser takes an empty string from the function as "accepted" and any other as the error
    // message.
    return CLI::Validator(
        [low, high](std::string& text) {
            double v = 0;
            if (!CLI::detail::lexical_cast(text, v))
                return "'" + text + "' is not a number of seconds";
            // Both bounds are allowed. The test is written as a negation so that a NaN, which
            // compares false with either bound, is refused too.
            if (!(v >= low && v <= high))
                return StrFormat("%s is out of range: give seconds from %g to %g", text.c_str(),
                                 low, high);
            return std::string();
        },
        "SECONDS");
}

// The options that take a value, which a word after them is.
const std::set<std::string>& OptionsWithValues() {
    // Keep this in step with AddGlobalOptions: with an option that takes a value missing here,
    // UnknownCommand would report that value as an unknown subcommand.
    static const std::set<std::string> options = {
        "--port",  "--ports", "--baud",        "--timeout", "--deadline",
        "--trace", "--retry", "--retry-delay", "--report",  "--trace-dir"};
    return options;
}

// The first word of the command line that is no option, no option's value and no command: what
// was meant as a command. "" when there is none.
std::string UnknownCommand(int argc, char** argv, const std::vector<CLI::App*>& commands) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            return {};
        // In "--timeout 3 foo" the 3 is skipped and foo is returned. "--timeout=3" is not in the
        // set as a whole word, so the word after it is still looked at.
        if (word.rfind('-', 0) == 0) {
            if (OptionsWithValues().count(word))
                ++i;
            continue;
        }
        // A known command ends the search, because the words after it are its own arguments and
        // may be anything.
        for (const CLI::App* c : commands)
            if (c->check_name(word))
                return {};
        return word;
    }
    return {};
}

// The words of the command line after the program's name, quoted where a shell would need it.
std::string CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // An empty word is quoted as well, or it would vanish from the line. Inside single quotes
        // only the quote itself needs care: it's becomes 'it'\''s', which closes the quotes, adds
        // an escaped one and opens them again.
        if (word.empty() || word.find_first_of(" \t\n'\"\\$`*?[]#;&|<>()") != std::string::npos) {
            std::string quoted = "'";
            for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            word = quoted + "'";
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

// The program's own options, and its help's footer.
void AddGlobalOptions(CLI::App& app, Globals& g) {
    app.footer(
        "Results go to stdout; errors, warnings, finger prompts and progress (on a terminal) to "
        "stderr.\n"
        "\n"
        "Exit status:\n" +
        ExitStatusHelp() +
        "  128+N  stopped by signal N: 130 SIGINT, 143 SIGTERM, 129 SIGHUP, 141 SIGPIPE (the\n"
        "      output was closed); the ports are released and each says what the module is\n"
        "      left with. A second signal ends the program at once, still releasing the ports.\n"
        "\n"
        "--timeout bounds each wait for the module's next sign of progress (the start of a\n"
        "reply or its next byte), however long the reply; every command has an overall limit\n"
        "(--deadline), and the port's open a bound of its own (5 s).");
    // Without allow_extra_args(false) an option that can hold several values would go on taking
    // words, and "--port COM41 info" would lose its command to the port list.
    app.add_option("--port", g.run.ports,
                   "COM<n> of the port map ('k4ctl ports'), a /dev path (/dev/ttyUSB0, "
                   "/dev/serial/by-id/...) or serial:<number> of a USB adapter; repeat it for "
                   "several ports")
        ->allow_extra_args(false);
    app.add_option(
        "--ports", g.run.portList,
        "Several ports at once: COM41,COM42,... or all (USB adapters and virtual ports)");
    // The list holds only real rates, so "auto" is added by hand or the membership check would
    // refuse it.
    std::vector<std::string> rates = BaudListEntries();
    rates.emplace_back("auto");
    app.add_option("--baud", g.run.baud,
                   "Line rate of the port (default 115200); auto: try the rates with the user "
                   "count, 115200 first, and go on at the one the module answers at")
        ->check(CLI::IsMember(rates));
    app.add_option("--timeout", g.run.timeout,
                   "Seconds to wait for the start of a reply or its next byte (default 5)")
        ->check(Seconds(0.01, 3600));
    app.add_option("--deadline", g.run.deadline,
                   "Seconds a command may take in all, whatever the module does (default: each "
                   "command's own, 24 time-outs and the longest reply's time on the line; a "
                   "download's from its packets)")
        ->check(Seconds(0.1, 86400));
    app.add_flag("--json", g.json, "One JSON object per line: progress, results, errors");
    // Kept so that --trace-dir can exclude it: the parser refuses a command line with both.
    auto* trace =
        app.add_option("--trace", g.trace, "Write every frame and packet, time-stamped, to FILE");
    app.add_option("--trace-dir", g.traceDir,
                   "Write each port's frames and packets to a file of its own in DIR, named "
                   "after the port and the run's start (PORT-YYYYMMDDTHHMMSSZ.trace)")
        ->excludes(trace);
    app.add_flag("-q,--quiet", g.quiet,
                 "Leave out prompts and progress; results, warnings and errors stay");
    app.add_flag("-v,--verbose", g.verbose, "Print notes on what is done");
    app.add_option("--retry", g.run.retry, "Start a failed port over, up to N times (default 0)");
    app.add_option("--retry-delay", g.run.retryDelay, "Seconds before a retry (default 1)")
        ->check(Seconds(0, 3600));
    app.add_option("--report", g.run.report,
                   "Write a record of every port's run to FILE: .json (one record a port) or "
                   ".xml (JUnit, one test case a port); written whole or not at all");
}

// A command line that does not parse, said as every other error is: with the program's name,
// and as a JSON line with --json. --help and --version end here as well.
int ParseFailure(CLI::App& app, const CLI::ParseError& e, int argc, char** argv,
                 const std::vector<CLI::App*>& commands) {
    // The parser reports --help and --version as exceptions with a success code; app.exit prints
    // their text.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
        return app.exit(e) == 0 ? EXIT_OK : EXIT_USAGE;  // --help, --version
    std::string message = e.what();
    // An unknown word is named in place of the parser's own message, which may complain of
    // something that only follows from it.
    if (const std::string word = UnknownCommand(argc, argv, commands); !word.empty()) {
        message = "unknown subcommand '" + word + "' (k4ctl --help lists them)";
    } else {
        // A command's own options are in its help; the global ones in the program's.
        std::string help = "k4ctl --help";
        // The part before the first colon is tried as an option name. For "--timeout: ..." that is
        // a global option, so the program's help is named; if it is no global option and a command
        // was parsed, that command's help is. Without a colon the whole message is tried.
        const std::string option = message.substr(0, message.find(':'));
        for (const CLI::App* c : commands)
            if (c->parsed() && !app.get_option_no_throw(option))
                help = "k4ctl " + c->get_name() + " --help";
        message += " (see " + help + ")";
    }
    // The parse failed, so g.json may not be set yet; the words are searched for --json directly,
    // up to a "--", after which nothing is an option.
    PrinterOptions po;
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
        po.json = po.json || std::string(argv[i]) == "--json";
    MakePrinter(po)->Error({}, Failure{EXIT_USAGE, message});
    return EXIT_USAGE;
}

// Runs in a fixed order: parse, make the printer, check the report file, open the traces, check
// the command's options, execute. Each step reports its failure through what the earlier ones set
// up, and no command executes before all of them have passed.
int Main(int argc, char** argv) {
    CLI::App app{
        "k4ctl drives the fingerprint module over a serial port, on one port or on "
        "many at once.",
        "k4ctl"};
    app.set_version_flag("--version", std::string("k4ctl ") + K4_VERSION,
                         "Print the version and exit");
    app.require_subcommand(1);
    // Lets global options stand after the command too, as in "k4ctl info --json". Subcommands take
    // this setting over when they are created, so it must come before the Add calls.
    app.fallthrough();
    Globals g;
    AddGlobalOptions(app, g);
    // Owns the commands for the whole run; their options write into their members during the
    // parse, and Execute reads them afterwards.
    const std::vector<std::unique_ptr<Command>> commands = MakeCommands();
    std::vector<CLI::App*> subcommands;
    // Keeps subcommands in the order of commands: the loop after the parse pairs the two by index.
    for (const auto& c : commands) subcommands.push_back(c->Add(app));
    // In place before the parse, and so before a command can open a port.
    InstallStopHandlers();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return ParseFailure(app, e, argc, argv, subcommands);
    }
    Command* command = nullptr;
    for (size_t i = 0; i < commands.size(); ++i)
        if (subcommands[i]->parsed())
            command = commands[i].get();

    PrinterOptions po;
    po.json = g.json;
    po.quiet = g.quiet;
    po.verbose = g.verbose;
    // Tests stderr, not stdout, because progress goes there; redirecting the results does not
    // change it.
    po.terminal = isatty(STDERR_FILENO) != 0;
    // The command sees the options before the printer is made from them; afterwards it would be
    // too late to change them.
    if (command)
        command->SetUpPrinter(po);
    std::unique_ptr<Printer> out = MakePrinter(po);
    // require_subcommand(1) already makes the parse fail without a command; this guards the uses
    // of the pointer below.
    if (!command) {
        out->Error({}, Failure{EXIT_USAGE, "no command"});
        return EXIT_USAGE;
    }
    // Comes before the traces because later failures go through FailBeforeAnyPort, which is handed
    // g.run with the report path and command line in it. A report file that fails its own check is
    // only printed, and its exit code returned.
    if (!g.run.report.empty()) {
        if (const std::optional<Failure> f = CheckReportFile(g.run.report)) {
            out->Error({}, *f);
            return f->exitCode;
        }
        g.run.commandLine = CommandLine(argc, argv);
    }
    // The printer holds the trace, so the file is opened once the printer exists and before the
    // command runs.
    if (!g.trace.empty()) {
        std::string error;
        if (!out->OpenTrace(g.trace, error))
            return FailBeforeAnyPort(
                *out, g.run, Failure{EXIT_CANT_CREATE, "cannot write " + g.trace + ": " + error});
    }
    if (!g.traceDir.empty()) {
        std::string error;
        if (!out->OpenTraceDir(g.traceDir, error))
            return FailBeforeAnyPort(
                *out, g.run,
                Failure{EXIT_CANT_CREATE, "cannot write traces into " + g.traceDir + ": " + error});
    }
    // Must run before Execute, as a command may also fill in defaults here: led sets its period to
    // 1s when --stop comes without one.
    if (const std::optional<Failure> f = command->CheckOptions())
        return FailBeforeAnyPort(*out, g.run, *f);
    return command->Execute(*out, g.run);
}

}  // namespace
}  // namespace k4::ctl

int main(int argc, char** argv) {
    return k4::ctl::Main(argc, argv);
}
