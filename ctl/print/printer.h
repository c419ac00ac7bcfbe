// What k4ctl tells its user: results, errors, prompts, progress, the summary of a many-port
// run, and the traffic trace. Two printers over the same results: plain text for people
// (terminal_printer.h), JSON lines for scripts (json_printer.h). Workers of a many-port run
// share the printer; each call takes its lock, so lines never mix.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ctl/print/trace_file.h"
#include "ctl/results.h"

namespace k4::ctl {

// Results (and the JSON lines) go to out; errors, warnings, prompts and progress bars to err.
// Once out cannot be written (a closed pipe), what would go there goes to err.
struct PrinterOptions {
    bool json = false;
    bool quiet = false;     // prompts and progress are not printed; results and errors are
    bool verbose = false;   // every note too
    bool terminal = false;  // err is a terminal: progress bars (and, with json, prompts there too)
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

struct Progress {
    uint64_t done = 0;
    uint64_t total = 0;
    double seconds = 0;  // since the transfer began
    bool final = false;
};

// One attempt at a port's command.
struct Attempt {
    int exitCode = 0;
    std::string message;  // why it failed; "" when it succeeded
    uint64_t bytes = 0;   // bytes that had gone (downloads: file bytes served)
    double seconds = 0;
};

struct SummaryRow {
    std::string port;
    std::chrono::system_clock::time_point start, end;  // of the first and the last attempt
    // The last attempt's result when it succeeded; otherwise the first failure, the cause (a
    // retry may fail only because the first failure left the port so), over all attempts' time.
    Outcome outcome;
    unsigned attempts = 1;
    std::vector<Attempt> tries;  // each attempt, in order
};

class Printer {
  public:
    explicit Printer(const PrinterOptions& options);
    virtual ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // The ports of a many-port run, in order; their progress lines are kept apart.
    void BeginPorts(const std::vector<std::string>& ports);
    void EndPorts();

    void Result(const std::string& port, const ctl::Result& result);
    void Error(const std::string& port, const Failure& failure);
    void Prompt(const std::string& port, const std::string& action, unsigned capture);
    void ShowProgress(const std::string& port, const Progress& progress);
    // A note is shown with -v only; one the operator should see (a fact found on the way, such
    // as the rate --baud auto found) is shown unless -q.
    enum class NoteLevel { Verbose, Normal };
    void Note(const std::string& port, const std::string& text,
              NoteLevel level = NoteLevel::Verbose);
    void Warning(const std::string& port, const std::string& text);
    void Retry(const std::string& port, unsigned attempt, unsigned attempts);
    void Summary(const std::vector<SummaryRow>& rows);

    // The traffic trace: every frame and packet, sent (>) and received (<), time-stamped.
    bool OpenTrace(const std::string& path, std::string& error);
    // A trace file a port in the folder instead (--trace-dir), each named after its port and
    // the run's start, opened when the port's first line comes.
    bool OpenTraceDir(const std::string& folder, std::string& error);
    bool Tracing() const { return m_trace.IsOpen() || !m_traceDir.empty(); }
    void Trace(const std::string& port, bool sent, const uint8_t* data, size_t length);
    // Closes the trace; "" when every line was written, otherwise why not (a full disk, the
    // file size limit): the file may hold only part of the traffic.
    std::string CloseTrace();

  protected:
    virtual void DoResult(const std::string& port, const ctl::Result& result) = 0;
    virtual void DoError(const std::string& port, const Failure& failure) = 0;
    virtual void DoPrompt(const std::string& port, const std::string& action, unsigned capture) = 0;
    virtual void DoProgress(const std::string& port, const Progress& progress) = 0;
    virtual void DoNote(const std::string& port, const std::string& text) = 0;
    virtual void DoWarning(const std::string& port, const std::string& text) = 0;
    virtual void DoRetry(const std::string& port, unsigned attempt, unsigned attempts) = 0;
    virtual void DoSummary(const std::vector<SummaryRow>& rows) = 0;
    virtual void DoBeginPorts() {}
    virtual void DoEndPorts() {}

    // Writes text to out, or to err once out has failed (its reader went away).
    void PutOut(const std::string& text);
    bool OutGone() const { return m_outGone; }

    PrinterOptions m_opt;
    std::vector<std::string> m_ports;  // of a many-port run

  private:
    // The trace a port's lines go to: the one file, or the port's own in the folder.
    TraceFile* TraceOf(const std::string& port);

    std::mutex m_mutex;
    TraceFile m_trace;
    std::string m_traceDir;
    std::string m_traceStart;  // the run's start, in the files' names
    std::map<std::string, std::unique_ptr<TraceFile>> m_portTraces;
    std::vector<std::string> m_traceErrors;  // of files that could not be opened
    bool m_outGone = false;
};

std::unique_ptr<Printer> MakePrinter(const PrinterOptions& options);

// An error as one line of text: "k4ctl: COM41: message\n" ("k4ctl: message\n" without a port).
std::string ErrorLine(const std::string& port, const std::string& message);

// What the finger prompt says: action "place" or "lift", for the capture'th capture.
std::string PromptText(const std::string& action, unsigned capture);

}  // namespace k4::ctl
