#include "ctl/print/printer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#if !defined(_WIN32)
#include <stdio_ext.h>
#endif

#include "base/errno_text.h"
#include "base/format.h"
#include "ctl/print/json_printer.h"
#include "ctl/print/terminal_printer.h"

namespace k4::ctl {

std::string PromptText(const std::string& action, unsigned capture) {
    // Every action other than "place" gets the lift text: "place" with 2 asks for the finger for
    // capture 2, "lift" with 2 says capture 2 is taken.
    return action == "place" ? StrFormat("Place the finger on the sensor (capture %u).", capture)
                             : StrFormat("Capture %u taken. Lift the finger.", capture);
}

std::string ErrorLine(const std::string& port, const std::string& message) {
    return "k4ctl: " + (port.empty() ? std::string() : port + ": ") + message + "\n";
}

Printer::Printer(const PrinterOptions& options) : m_opt(options) {}

void Printer::PutOut(const std::string& text) {
    if (!m_outGone && m_opt.out != m_opt.err) {
        if (std::fputs(text.c_str(), m_opt.out) >= 0 && std::fflush(m_opt.out) == 0)
            return;
        // Nobody reads it any more: the rest goes to err, this text first.
        m_outGone = true;
#if !defined(_WIN32)
        __fpurge(m_opt.out);  // what is left in its buffer would fail again at the end
#endif
        clearerr(m_opt.out);
    }
    std::fputs(text.c_str(), m_opt.err);
    std::fflush(m_opt.err);
}

Printer::~Printer() = default;

void Printer::BeginPorts(const std::vector<std::string>& ports) {
    std::lock_guard lock(m_mutex);
    // Stored before the hook runs, so DoBeginPorts can already read m_ports.
    m_ports = ports;
    DoBeginPorts();
}

void Printer::EndPorts() {
    std::lock_guard lock(m_mutex);
    DoEndPorts();
}

void Printer::Result(const std::string& port, const ctl::Result& result) {
    std::lock_guard lock(m_mutex);
    DoResult(port, result);
}

void Printer::Error(const std::string& port, const Failure& failure) {
    std::lock_guard lock(m_mutex);
    DoError(port, failure);
    if (TraceFile* trace = TraceOf(port))
        trace->Error(port, failure.message);
}

void Printer::Prompt(const std::string& port, const std::string& action, unsigned capture) {
    std::lock_guard lock(m_mutex);
    DoPrompt(port, action, capture);
}

void Printer::ShowProgress(const std::string& port, const Progress& progress) {
    std::lock_guard lock(m_mutex);
    DoProgress(port, progress);
}

void Printer::Note(const std::string& port, const std::string& text, NoteLevel level) {
    if (level == NoteLevel::Verbose ? !m_opt.verbose : m_opt.quiet)
        return;
    std::lock_guard lock(m_mutex);
    DoNote(port, text);
}

void Printer::Warning(const std::string& port, const std::string& text) {
    std::lock_guard lock(m_mutex);
    DoWarning(port, text);
}

void Printer::Retry(const std::string& port, unsigned attempt, unsigned attempts) {
    std::lock_guard lock(m_mutex);
    DoRetry(port, attempt, attempts);
}

void Printer::Summary(const std::vector<SummaryRow>& rows) {
    std::lock_guard lock(m_mutex);
    DoSummary(rows);
}

bool Printer::OpenTrace(const std::string& path, std::string& error) {
    std::lock_guard lock(m_mutex);
    return m_trace.Open(path, error);
}

bool Printer::OpenTraceDir(const std::string& folder, std::string& error) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = S_ISDIR(st.st_mode) ? ErrnoText(errno) : "not a folder";
        return false;
    }
    const time_t now = std::time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    std::lock_guard lock(m_mutex);
    m_traceDir = folder;
    m_traceStart = StrFormat("%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return true;
}

TraceFile* Printer::TraceOf(const std::string& port) {
    if (m_traceDir.empty())
        return m_trace.IsOpen() ? &m_trace : nullptr;
    if (port.empty())
        return nullptr;
    auto& trace = m_portTraces[port];
    if (!trace) {
        trace = std::make_unique<TraceFile>();
        // The port's name as a file name: a path's folders and odd characters become '_'.
        std::string name = port;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
                c = '_';
        const std::string path = m_traceDir + "/" + name + "-" + m_traceStart + ".trace";
        std::string error;
        if (!trace->Open(path, error))
            m_traceErrors.push_back("cannot write the trace " + path + " (" + error + ")");
    }
    return trace->IsOpen() ? trace.get() : nullptr;
}

std::string Printer::CloseTrace() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> errors = m_traceErrors;
    if (std::string error = m_trace.Close(); !error.empty())
        errors.push_back(error);
    for (auto& [port, trace] : m_portTraces)
        if (std::string error = trace->Close(); !error.empty())
            errors.push_back(error);
    std::string text;
    for (const std::string& e : errors) text += (text.empty() ? "" : "; ") + e;
    return text;
}

void Printer::Trace(const std::string& port, bool sent, const uint8_t* data, size_t length) {
    if (!Tracing())
        return;
    const std::string line = TraceFile::Line(port, sent, data, length);
    std::lock_guard lock(m_mutex);
    if (TraceFile* trace = TraceOf(port))
        trace->Write(line);
}

std::unique_ptr<Printer> MakePrinter(const PrinterOptions& options) {
    if (options.json)
        return MakeJsonPrinter(options);
    return MakeTerminalPrinter(options);
}

}  // namespace k4::ctl