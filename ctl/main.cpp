// k4ctl: the fingerprint module from the command line, on one port or many at once.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ctl/exit_codes.h"
#include "ctl/operations.h"
#include "ctl/printer.h"
#include "ctl/session.h"
#include "ctl/stop_signal.h"
#include "download/bin_image.h"
#include "k4_version.h"
#include "protocol/text.h"
#include "protocol/vocabulary.h"
#include "serial/port_map.h"

namespace k4::ctl {
namespace {

using Clock = std::chrono::steady_clock;

struct Globals {
    std::vector<std::string> ports;
    std::string portList;  // --ports
    std::string baud = "115200";
    double timeout = 5.0;
    bool json = false;
    std::string trace;
    bool quiet = false;
    bool verbose = false;
    unsigned retry = 0;
    double retryDelay = 1.0;
};

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find_first_of(", ", start);
        const std::string item =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty())
            out.push_back(item);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// What tells two names of one port apart from two ports: the device they lead to.
std::string PortKey(const std::string& port) {
    const std::string device = DevicePathOf(port);
    if (device.empty())
        return port;
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(device, ec);
    return ec ? device : canonical.string();
}

// The ports of --port and --ports, in order. A port named twice, by one name or by two names of
// the same device, is a usage error (it would be opened against itself); "all" adds the ports
// not named otherwise.
Expected<std::vector<std::string>> ResolvePorts(const Globals& g) {
    std::vector<std::string> named = g.ports;
    bool all = false;
    for (const std::string& p : SplitList(g.portList)) {
        if (p == "all")
            all = true;
        else
            named.push_back(p);
    }
    std::vector<std::string> ports;
    std::map<std::string, std::string> nameOfDevice;
    for (const std::string& p : named) {
        const auto [it, fresh] = nameOfDevice.emplace(PortKey(p), p);
        if (!fresh)
            return Failure{EXIT_USAGE, it->second == p
                                           ? "port " + p + " is given twice"
                                           : it->second + " and " + p + " are the same port"};
        ports.push_back(p);
    }
    if (all) {
        // Adapters and virtual ports: a UART of the machine may be its console, and is taken
        // only when named.
        for (const PortInfo& info : ListPorts().ports) {
            if (info.kind == "uart")
                continue;
            const std::string p = StrFormat("COM%u", info.com);
            if (nameOfDevice.emplace(PortKey(p), p).second)
                ports.push_back(p);
        }
    }
    return ports;
}

// A command on one port: it gets an open session and the outcome to fill.
using PortCommand = std::function<Expected<Result>(Session&, Outcome&)>;

Outcome RunOnce(Printer& out, const std::string& port, const Globals& g,
                const PortCommand& command) {
    Outcome outcome;
    const auto start = Clock::now();
    Session session(out, port,
                    std::chrono::milliseconds(static_cast<int64_t>(g.timeout * 1000 + 0.5)));
    if (auto f = session.Open(static_cast<uint32_t>(std::stoul(g.baud)))) {
        outcome.failure = *f;
    } else {
        Expected<Result> r = command(session, outcome);
        if (auto* failure = std::get_if<Failure>(&r))
            outcome.failure = *failure;
        else
            outcome.result = std::get<Result>(r);
        session.Close();
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

bool Retryable(const Outcome& o) {
    const int code = o.ExitCode();
    return code != EXIT_OK && code != EXIT_USAGE && code != EXIT_NO_INPUT &&
           code != EXIT_CANT_CREATE && code != EXIT_NO_MATCH && code != EXIT_NOT_VERIFIED;
}

// One port, with its retries. Runs on the port's own worker thread in a many-port run.
SummaryRow RunPort(Printer& out, const std::string& port, const Globals& g,
                   const PortCommand& command, bool many) {
    SummaryRow row;
    row.port = port;
    const unsigned attempts = 1 + g.retry;
    std::optional<Outcome> firstFailure;
    double seconds = 0;
    for (unsigned attempt = 1;; ++attempt) {
        row.attempts = attempt;
        const Outcome outcome = RunOnce(out, port, g, command);
        row.tries.push_back({outcome.ExitCode(),
                             outcome.failure ? outcome.failure->message : std::string(),
                             outcome.bytes, outcome.seconds});
        seconds += outcome.seconds;
        if (outcome.result)
            out.Result(many ? port : std::string(), *outcome.result);
        else
            out.Error(many ? port : std::string(), *outcome.failure);
        if (outcome.failure && !firstFailure)
            firstFailure = outcome;
        if (!outcome.failure || attempt >= attempts || !Retryable(outcome) || StopSignal()) {
            // A port that failed keeps its first failure's cause: a retry may fail only because
            // of it (the adapter went), and would hide it.
            row.outcome = outcome.failure ? *firstFailure : outcome;
            break;
        }
        if (!SleepUnlessStopped(Clock::now() + std::chrono::milliseconds(
                                                   static_cast<int64_t>(g.retryDelay * 1000)))) {
            row.outcome = *firstFailure;
            break;
        }
        out.Retry(port, attempt + 1, attempts);
    }
    row.outcome.seconds = seconds;
    return row;
}

int CombinedExit(const std::vector<SummaryRow>& rows) {
    std::set<int> codes;
    for (const SummaryRow& r : rows)
        if (r.outcome.failure)
            codes.insert(r.outcome.ExitCode());
    if (codes.empty())
        return EXIT_OK;
    return codes.size() == 1 ? *codes.begin() : EXIT_SOME_FAILED;
}

// The exit status after the ports are done: 128 + the signal when one stopped the run; 73 for a
// trace that could not be written whole when nothing else failed.
int FinalExit(Printer& out, int code) {
    if (const std::string trace = out.CloseTrace(); !trace.empty()) {
        out.Error({}, Failure{EXIT_CANT_CREATE, trace});
        if (code == EXIT_OK)
            code = EXIT_CANT_CREATE;
    }
    if (const int signal = StopSignal())
        return StopExitCode(signal);
    return code;
}

// Runs the command on the ports. prepare checks the command's own inputs first: once, before
// any port is opened.
int RunOnPorts(Printer& out, const Globals& g, const PortCommand& command, bool manyAllowed,
               const std::function<std::optional<Failure>()>& prepare = {}) {
    auto resolved = ResolvePorts(g);
    if (const auto* f = std::get_if<Failure>(&resolved)) {
        out.Error({}, *f);
        return f->exitCode;
    }
    const std::vector<std::string>& ports = std::get<std::vector<std::string>>(resolved);
    if (ports.empty()) {
        out.Error({}, Failure{EXIT_USAGE, "no port given: use --port COM<n> (see 'k4ctl ports')"});
        return EXIT_USAGE;
    }
    if (ports.size() > 1 && !manyAllowed) {
        out.Error({}, Failure{EXIT_USAGE, "this command takes one port"});
        return EXIT_USAGE;
    }
    if (prepare) {
        if (const std::optional<Failure> f = prepare()) {
            out.Error({}, *f);
            return f->exitCode;
        }
    }
    if (ports.size() == 1) {
        const SummaryRow row = RunPort(out, ports[0], g, command, false);
        return FinalExit(out, row.outcome.ExitCode());
    }
    // One worker per port; they share nothing but the printer.
    out.BeginPorts(ports);
    std::vector<SummaryRow> rows(ports.size());
    std::vector<std::thread> workers;
    workers.reserve(ports.size());
    for (size_t i = 0; i < ports.size(); ++i)
        workers.emplace_back([&, i] { rows[i] = RunPort(out, ports[i], g, command, true); });
    for (std::thread& w : workers) w.join();
    out.EndPorts();
    out.Summary(rows);
    return FinalExit(out, CombinedExit(rows));
}

template <class List>
std::vector<std::string> EntryNames(const List& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries)
        if (std::string_view(e) != kNoChoice)
            names.emplace_back(e);
    return names;
}

// The entries of a list of named codes.
std::vector<std::string> Entries(std::span<const NamedCode> codes) {
    std::vector<std::string> out;
    for (const NamedCode& c : codes) out.emplace_back(c.entry);
    return out;
}

// Seconds in [low, high], with a plain message when out of range.
CLI::Validator Seconds(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& text) {
            double v = 0;
            if (!CLI::detail::lexical_cast(text, v))
                return "'" + text + "' is not a number of seconds";
            if (!(v >= low && v <= high))
                return StrFormat("%s is out of range: give seconds from %g to %g", text.c_str(),
                                 low, high);
            return std::string();
        },
        "SECONDS");
}

// The options that take a value, which a word after them is.
const std::set<std::string>& OptionsWithValues() {
    static const std::set<std::string> options = {"--port",  "--ports", "--baud",       "--timeout",
                                                  "--trace", "--retry", "--retry-delay"};
    return options;
}

// The first word of the command line that is no option, no option's value and no command: what
// was meant as a command. "" when there is none.
std::string UnknownCommand(int argc, char** argv, const std::vector<CLI::App*>& commands) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            return {};
        if (word.rfind('-', 0) == 0) {
            if (OptionsWithValues().count(word))
                ++i;
            continue;
        }
        for (const CLI::App* c : commands)
            if (c->check_name(word))
                return {};
        return word;
    }
    return {};
}

int Main(int argc, char** argv) {
    CLI::App app{
        "k4ctl drives the fingerprint module over a serial port, on one port or on "
        "many at once.",
        "k4ctl"};
    app.set_version_flag("--version", std::string("k4ctl ") + K4_VERSION,
                         "Print the version and exit");
    app.require_subcommand(1);
    app.fallthrough();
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
        "--timeout bounds each wait for the module's next sign of progress; a reply that has\n"
        "announced its length must be in within its time on the line plus the time-out, and\n"
        "every command has an overall limit.");

    Globals g;
    app.add_option("--port", g.ports,
                   "COM<n> of the port map ('k4ctl ports'), a /dev path (/dev/ttyUSB0, "
                   "/dev/serial/by-id/...) or serial:<number> of a USB adapter; repeat it for "
                   "several ports")
        ->allow_extra_args(false);
    app.add_option(
        "--ports", g.portList,
        "Several ports at once: COM41,COM42,... or all (USB adapters and virtual ports)");
    app.add_option("--baud", g.baud, "Line rate of the port (default 115200)")
        ->check(CLI::IsMember(BaudListEntries()));
    app.add_option("--timeout", g.timeout,
                   "Seconds to wait for the start of a reply or its next byte (default 5)")
        ->check(Seconds(0.01, 3600));
    app.add_flag("--json", g.json, "One JSON object per line: progress, results, errors");
    app.add_option("--trace", g.trace, "Write every frame and packet, time-stamped, to FILE");
    app.add_flag("-q,--quiet", g.quiet, "Print errors and warnings only");
    app.add_flag("-v,--verbose", g.verbose, "Print notes on what is done");
    app.add_option("--retry", g.retry, "Start a failed port over, up to N times (default 0)");
    app.add_option("--retry-delay", g.retryDelay, "Seconds before a retry (default 1)")
        ->check(Seconds(0, 3600));

    // ports
    auto* ports = app.add_subcommand("ports", "List the serial ports as COM numbers");
    // info, count
    auto* info = app.add_subcommand(
        "info", "Detect the module: user count, version text and enrollment mode (many ports)");
    auto* count = app.add_subcommand("count", "Number of enrolled users (many ports)");
    // enroll
    EnrollOptions enroll;
    std::string enrollMode;
    auto* enrollCmd = app.add_subcommand("enroll",
                                         "Enroll a user; says when to place and lift "
                                         "the finger");
    enrollCmd->add_option("--id", enroll.id, "User number")
        ->required()
        ->check(CLI::Range(0u, 65535u));
    enrollCmd->add_option("--role", enroll.role, "Role 1 to 3 (default 1)")
        ->check(CLI::Range(1, 3));
    enrollCmd
        ->add_option("--mode", enrollMode,
                     "Enrollment mode; default: the one the module's version text names")
        ->check(CLI::IsMember(EntryNames(EnrollModeEntries())));
    // delete
    std::optional<unsigned> deleteId;
    bool deleteAll = false;
    auto* deleteCmd = app.add_subcommand("delete", "Delete one user or all users");
    auto* deleteIdOpt =
        deleteCmd->add_option("--id", deleteId, "User number")->check(CLI::Range(1u, 65535u));
    deleteCmd->add_flag("--all", deleteAll, "Delete all users")->excludes(deleteIdOpt);
    // match
    std::optional<unsigned> matchId;
    auto* match =
        app.add_subcommand("match", "Match the finger against all users (1:N) or one (--id, 1:1)");
    match->add_option("--id", matchId, "User number for a 1:1 match")
        ->check(CLI::Range(1u, 65535u));
    // features
    std::optional<unsigned> featuresId;
    std::string featuresFile;
    auto* features = app.add_subcommand(
        "features", "Feature data of the finger on the sensor, or of a stored user (--id)");
    features->add_option("--id", featuresId, "User number")->check(CLI::Range(1u, 65535u));
    features->add_option("-o,--output", featuresFile, "Write the data to FILE instead of hex");
    // image
    std::string imageFile;
    auto* image = app.add_subcommand("image", "Capture the sensor image into a BMP file");
    image->add_option("-o,--output", imageFile, "The BMP file; - for stdout")->required();
    // download
    DownloadOptions download;
    std::string downloadType = "program";
    std::string downloadAddress = "0x00000000";
    bool noVerify = false, noReset = false, requireVerify = false, allowEmpty = false;
    auto* downloadCmd =
        app.add_subcommand("download",
                           "Download a program or user file, verify it and reset the module (many "
                           "ports)");
    downloadCmd->add_option("FILE", download.file, "The bin file")->required();
    downloadCmd->add_option("--type", downloadType, "program or user (default program)")
        ->check(CLI::IsMember({"program", "user"}));
    downloadCmd->add_option("--addr", downloadAddress,
                            "Load address of a user file, 0x followed by hex digits");
    auto* noVerifyFlag =
        downloadCmd->add_flag("--no-verify", noVerify, "Do not ask the module to verify");
    downloadCmd
        ->add_flag("--require-verify", requireVerify,
                   "Fail (exit 80) when the module does not verify downloads; by default that "
                   "is a success, reported as not verified")
        ->excludes(noVerifyFlag);
    downloadCmd->add_flag("--allow-empty", allowEmpty,
                          "Download an empty file (as one packet of 0xFF); refused otherwise");
    downloadCmd->add_flag("--no-reset", noReset, "Do not reset the module afterwards");
    // baud
    std::string baudRate;
    bool forever = false;
    auto* baud = app.add_subcommand("baud", "Change the module's baud rate; the link follows");
    baud->add_option("RATE", baudRate, "9600, 19200, 38400, 57600, 115200, 230400 or 256000")
        ->required()
        ->check(CLI::IsMember(BaudDialogEntries()));
    baud->add_flag("--forever", forever, "Keep the rate after the module is powered off");
    // enroll-config
    const auto& lists = EnrollParamChoices();
    std::string cfgMode = "1CNR", cfgHomology = "4", cfgHand = "0", cfgTimes = "3",
                cfgSelfLearn = "0", cfgAfter = "0";
    auto* enrollConfig = app.add_subcommand("enroll-config", "Send the six enrollment parameters");
    enrollConfig->add_option("--mode", cfgMode, "NCNR or 1CNR (default 1CNR)")
        ->check(CLI::IsMember({"NCNR", "1CNR"}));
    enrollConfig->add_option("--homology", cfgHomology, "Homology check level 0 to 5 (default 4)")
        ->check(CLI::IsMember(EntryNames(lists[1].entries)));
    enrollConfig->add_option("--hand-detect", cfgHand, "Raise-hand detection 0 or 1 (default 0)")
        ->check(CLI::IsMember({"0", "1"}));
    enrollConfig->add_option("--capture-times", cfgTimes, "Capture times 3 to 20 (default 3)")
        ->check(CLI::IsMember(lists[3].entries));
    enrollConfig
        ->add_option("--self-learn", cfgSelfLearn,
                     "0 self-learn after return, 1 return after self-learn, none (default 0)")
        ->check(CLI::IsMember({"0", "1", "none"}));
    enrollConfig
        ->add_option("--after-capture", cfgAfter,
                     "0 comparison directly, 1 comparison after capture, none (default 0)")
        ->check(CLI::IsMember({"0", "1", "none"}));
    // led
    LedOptions led;
    const std::vector<std::string> colors = Entries(LedColors());
    auto* ledCmd = app.add_subcommand("led", "Drive the indicator LED, or stop it (--stop)");
    auto* ledStart = ledCmd
                         ->add_option("--start", led.start,
                                      "Start colour: R G B RG RB GB, "
                                      "'ALL ON' or 'ALL OFF'")
                         ->check(CLI::IsMember(colors));
    auto* ledEnd = ledCmd->add_option("--end", led.end, "End colour, as --start")
                       ->check(CLI::IsMember(colors));
    ledCmd
        ->add_option("--period", led.period,
                     "Display period: 0.5s, 1s, 1.5s or 2s (with --stop: default 1s)")
        ->check(CLI::IsMember(Entries(LedPeriods())));
    ledCmd->add_flag("--stop", led.stop, "Switch the LED off")
        ->excludes(ledStart)
        ->excludes(ledEnd);
    // calibrate, switch
    auto* calibrate = app.add_subcommand("calibrate", "Calibrate the sensor");
    auto* switchCmd =
        app.add_subcommand("switch", "Send the packet that switches the module's command set");

    const std::vector<CLI::App*> commands = {
        ports, info,        count, enrollCmd,    deleteCmd, match,     features,
        image, downloadCmd, baud,  enrollConfig, ledCmd,    calibrate, switchCmd};
    InstallStopHandlers();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(e) == 0 ? EXIT_OK : EXIT_USAGE;  // --help, --version
        // Said as every other error is: with the program's name, and as a JSON line with --json.
        std::string message = e.what();
        if (const std::string word = UnknownCommand(argc, argv, commands); !word.empty()) {
            message = "unknown subcommand '" + word + "' (k4ctl --help lists them)";
        } else {
            // A command's own options are in its help; the global ones in the program's.
            std::string help = "k4ctl --help";
            const std::string option = message.substr(0, message.find(':'));
            for (const CLI::App* c : commands)
                if (c->parsed() && !app.get_option_no_throw(option))
                    help = "k4ctl " + c->get_name() + " --help";
            message += " (see " + help + ")";
        }
        PrinterOptions po;
        for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
            po.json = po.json || std::string(argv[i]) == "--json";
        MakePrinter(po)->Error({}, Failure{EXIT_USAGE, message});
        return EXIT_USAGE;
    }

    PrinterOptions po;
    po.json = g.json;
    po.quiet = g.quiet;
    po.verbose = g.verbose;
    po.terminal = isatty(STDERR_FILENO) != 0;
    if (image->parsed() && imageFile == "-")
        po.out = stderr;  // stdout carries the picture
    std::unique_ptr<Printer> out = MakePrinter(po);
    auto usage = [&](const std::string& text) {
        out->Error({}, Failure{EXIT_USAGE, text});
        return EXIT_USAGE;
    };
    if (!g.trace.empty()) {
        std::string error;
        if (!out->OpenTrace(g.trace, error)) {
            out->Error({}, Failure{EXIT_CANT_CREATE, "cannot write " + g.trace + ": " + error});
            return EXIT_CANT_CREATE;
        }
    }

    if (ports->parsed()) {
        out->Result({}, ListPorts());
        if (const std::string notice = CheckVirtualPortDir().refusal; !notice.empty())
            std::fprintf(stderr, "k4ctl: %s\n", notice.c_str());
        return StopSignal() ? StopExitCode(StopSignal()) : EXIT_OK;  // the output was closed
    }
    if (info->parsed())
        return RunOnPorts(
            *out, g, [](Session& s, Outcome&) { return RunInfo(s); }, true);
    if (count->parsed())
        return RunOnPorts(
            *out, g, [](Session& s, Outcome&) { return RunCount(s); }, true);
    if (enrollCmd->parsed()) {
        enroll.mode = enrollMode.empty() ? -1 : EnrollModeOfName(enrollMode);
        return RunOnPorts(
            *out, g, [&](Session& s, Outcome&) { return RunEnroll(s, enroll); }, false);
    }
    if (deleteCmd->parsed()) {
        if (!deleteAll && !deleteId)
            return usage("delete: give --id N or --all");
        return RunOnPorts(
            *out, g, [&](Session& s, Outcome&) { return RunDelete(s, deleteId); }, false);
    }
    if (match->parsed())
        return RunOnPorts(
            *out, g, [&](Session& s, Outcome&) { return RunMatch(s, matchId); }, false);
    if (features->parsed())
        return RunOnPorts(
            *out, g, [&](Session& s, Outcome&) { return RunFeatures(s, featuresId, featuresFile); },
            false);
    if (image->parsed() && imageFile == "-" && isatty(STDOUT_FILENO))
        return usage("image -o -: stdout is a terminal; send it to a file or a program");
    if (image->parsed())
        return RunOnPorts(
            *out, g, [&](Session& s, Outcome&) { return RunImage(s, imageFile); }, false);
    if (downloadCmd->parsed()) {
        download.userFile = downloadType == "user";
        download.verify = !noVerify;
        download.requireVerify = requireVerify;
        download.reset = !noReset;
        if (!ParseDownloadAddress(downloadAddress, download.address))
            return usage("--addr: Please input address like format:0xABcd1234...");
        BinFile bin;
        auto load = [&]() -> std::optional<Failure> {
            auto loaded = LoadDownloadFile(download.file, allowEmpty);
            if (auto* f = std::get_if<Failure>(&loaded))
                return *f;
            bin = std::move(std::get<BinFile>(loaded));
            download.bin = &bin;
            return std::nullopt;
        };
        return RunOnPorts(
            *out, g, [&](Session& s, Outcome& o) { return RunDownload(s, download, o); }, true,
            load);
    }
    if (baud->parsed())
        return RunOnPorts(
            *out, g,
            [&](Session& s, Outcome&) {
                return RunBaud(s, static_cast<uint32_t>(std::stoul(baudRate)), forever);
            },
            false);
    if (enrollConfig->parsed()) {
        EnrollConfigOptions o;
        auto pick = [&](int list, const std::string& value) {
            const auto& entries = lists[static_cast<size_t>(list)].entries;
            if (value == "none")
                return std::string(kNoChoice);
            for (const std::string& e : entries)
                if (e == value || e.rfind(value + " ", 0) == 0)
                    return e;
            return std::string();
        };
        o.selections = {cfgMode,  cfgHomology,           pick(2, cfgHand),
                        cfgTimes, pick(4, cfgSelfLearn), pick(5, cfgAfter)};
        return RunOnPorts(
            *out, g, [&](Session& s, Outcome&) { return RunEnrollConfig(s, o); }, false);
    }
    if (ledCmd->parsed()) {
        if (!led.stop && (led.start.empty() || led.end.empty() || led.period.empty()))
            return usage("led: give --start, --end and --period, or --stop");
        if (led.period.empty())
            led.period = "1s";  // --stop: the colours are off, the period is the frame's
        return RunOnPorts(
            *out, g, [&](Session& s, Outcome&) { return RunLed(s, led); }, false);
    }
    if (calibrate->parsed())
        return RunOnPorts(
            *out, g, [](Session& s, Outcome&) { return RunCalibrate(s); }, false);
    if (switchCmd->parsed())
        return RunOnPorts(
            *out, g, [](Session& s, Outcome&) { return RunSwitch(s); }, false);
    return usage("no command");
}

}  // namespace
}  // namespace k4::ctl

int main(int argc, char** argv) {
    return k4::ctl::Main(argc, argv);
}
