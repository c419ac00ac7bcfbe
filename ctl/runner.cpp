#include "ctl/runner.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/deadline.h"
#include "ctl/port_list.h"
#include "ctl/report/report.h"
#include "ctl/session.h"
#include "ctl/stop_signal.h"

namespace k4::ctl {

namespace {

using Clock = std::chrono::steady_clock;

// Splits at commas and spaces and drops empty items: "a,, b" gives a and b, and an empty text
// gives an empty list.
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
    // A name that leads to no device is its own key: it stays in the list, and Session::Open
    // reports what is wrong with it.
    if (device.empty())
        return port;
    std::error_code ec;
    // Follows symbolic links, so a link and the node it points to get one key; the weak form also
    // accepts a path that does not exist.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(device, ec);
    return ec ? device : canonical.string();
}

// The ports of --port and --ports, in order. A port named twice, by one name or by two names of
// the same device, is a usage error (it would be opened against itself); "all" adds the ports
// not named otherwise.
Expected<std::vector<std::string>> ResolvePorts(const RunOptions& g) {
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
        // only when named. Windows has no console on a COM port: all of them.
        for (const PortInfo& info : ListPorts()) {
#if !defined(_WIN32)
            if (info.kind == "uart")
                continue;
#endif
            const std::string p = StrFormat("COM%u", info.com);
            if (nameOfDevice.emplace(PortKey(p), p).second)
                ports.push_back(p);
        }
    }
    return ports;
}

Outcome RunOnce(Printer& out, const std::string& port, const RunOptions& g,
                const PortCommand& command) {
    Outcome outcome;
    const auto start = Clock::now();
    std::optional<Duration> deadline;
    if (g.deadline > 0)
        deadline = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(g.deadline));
    Session session(out, port,
                    std::chrono::milliseconds(static_cast<int64_t>(g.timeout * 1000 + 0.5)),
                    deadline);
    if (auto f = session.Open(g.baud)) {
        outcome.failure = *f;
    } else {
        Expected<Result> r = command.Run(session, outcome);
        if (auto* failure = std::get_if<Failure>(&r))
            outcome.failure = *failure;
        else
            outcome.result = std::get<Result>(r);
        session.Close();
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
}

// Codes outside this list, such as EXIT_PORT_BUSY, EXIT_NO_ANSWER or EXIT_REFUSED, are tried
// again; EXIT_USAGE, as for a serial number shared by two adapters, is not.
bool Retryable(const Outcome& o) {
    const int code = o.ExitCode();
    return code != EXIT_OK && code != EXIT_USAGE && code != EXIT_NO_INPUT &&
           code != EXIT_CANT_CREATE && code != EXIT_NO_MATCH && code != EXIT_NOT_VERIFIED;
}

// One port, with its retries. Runs on the port's own worker thread in a many-port run.
SummaryRow RunPort(Printer& out, const std::string& port, const RunOptions& g,
                   const PortCommand& command) {
    SummaryRow row;
    row.port = port;
    row.start = std::chrono::system_clock::now();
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
            out.Result(port, *outcome.result);
        else
            out.Error(port, *outcome.failure);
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
    row.end = std::chrono::system_clock::now();
    return row;
}

// Successful ports do not count: failures that share one code give that code, two different codes
// give EXIT_SOME_FAILED.
int CombinedExit(const std::vector<SummaryRow>& rows) {
    std::set<int> codes;
    for (const SummaryRow& r : rows)
        if (r.outcome.failure)
            codes.insert(r.outcome.ExitCode());
    if (codes.empty())
        return EXIT_OK;
    return codes.size() == 1 ? *codes.begin() : EXIT_SOME_FAILED;
}

// Writes the report, when one is asked for; the exit status. A run that ends before any port
// is opened (no such file, no port) has a report of its own failure, so that no report of an
// earlier run stays in its place.
int Finish(Printer& out, const RunOptions& g, const std::vector<SummaryRow>& rows,
           std::chrono::system_clock::time_point start, int code, const std::string& message = {}) {
    if (g.report.empty())
        return code;
    RunReport report;
    report.command = g.commandLine;
    report.start = start;
    report.end = std::chrono::system_clock::now();
    report.exitCode = code;
    report.stopSignal = StopSignal();
    report.message = message;
    for (const SummaryRow& row : rows) report.ports.push_back(MakePortRecord(g.commandLine, row));
    if (const std::optional<Failure> f = WriteReport(g.report, report)) {
        out.Error({}, *f);
        return code == EXIT_OK ? EXIT_CANT_CREATE : code;
    }
    return code;
}

}  // namespace

int FinalExit(Printer& out, int code) {
    if (const std::string trace = out.CloseTrace(); !trace.empty()) {
        out.Error({}, Failure{EXIT_CANT_CREATE, trace});
        if (code == EXIT_OK)
            code = EXIT_CANT_CREATE;
    }
    // Checked last, so a stop signal outranks both the ports' code and the trace.
    if (const int signal = StopSignal())
        return StopExitCode(signal);
    return code;
}

int FailBeforeAnyPort(Printer& out, const RunOptions& g, const Failure& f,
                      std::chrono::system_clock::time_point start) {
    out.Error({}, f);
    return Finish(out, g, {}, start, f.exitCode, f.message);
}

int RunOnPorts(Printer& out, const RunOptions& g, PortCommand& command) {
    const auto start = std::chrono::system_clock::now();
    auto failBeforePorts = [&](const Failure& f) { return FailBeforeAnyPort(out, g, f, start); };
    auto resolved = ResolvePorts(g);
    if (const auto* f = std::get_if<Failure>(&resolved))
        return failBeforePorts(*f);
    const std::vector<std::string>& ports = std::get<std::vector<std::string>>(resolved);
    if (ports.empty())
        return failBeforePorts(
            Failure{EXIT_USAGE, "no port given: use --port COM<n> (see 'k4ctl ports')"});
    if (ports.size() > 1 && !command.ManyPorts())
        return failBeforePorts(Failure{EXIT_USAGE, "this command takes one port"});
    if (const std::optional<Failure> f = command.Prepare())
        return failBeforePorts(*f);
    if (ports.size() == 1) {
        const std::vector<SummaryRow> rows = {RunPort(out, ports[0], g, command)};
        return Finish(out, g, rows, start, FinalExit(out, rows[0].outcome.ExitCode()));
    }
    // One worker per port; they share nothing but the printer.
    out.BeginPorts(ports);
    std::vector<SummaryRow> rows(ports.size());
    std::vector<std::thread> workers;
    workers.reserve(ports.size());
    for (size_t i = 0; i < ports.size(); ++i)
        workers.emplace_back([&, i] { rows[i] = RunPort(out, ports[i], g, command); });
    for (std::thread& w : workers) w.join();
    out.EndPorts();
    out.Summary(rows);
    return Finish(out, g, rows, start, FinalExit(out, CombinedExit(rows)));
}

}  // namespace k4::ctl
