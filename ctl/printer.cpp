/*
 * Turns the events of a run into either JSON lines or text for people, and keeps an optional
 * traffic trace beside them. Callers use the public Printer methods, which take m_mutex and then
 * call the matching Do hook of the class MakePrinter chose, so output from several ports doesn't
 * mix. A hook runs with the lock held and must not call those public methods itself. JsonPrinter
 * writes one object per event, while HumanPrinter either prints in sequence or, between BeginPorts
 * and EndPorts on a terminal, redraws a row per port. OpenTrace must succeed before Trace records
 * anything, and CloseTrace tells whether the file is complete.
 */
#include "ctl/printer.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <variant>

#include "protocol/text.h"

namespace k4::ctl {

namespace {

// Merges several lambdas into one callable by inheriting their call operators. std::visit then
// picks the handler by the type the variant holds, and a result type without a handler fails to
// compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets the template arguments be deduced from the lambdas in the braces, which C++17 doesn't do
// for an aggregate by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Gives the bytes as hex text with separators between them and none at the end.
std::string Hex(const std::vector<uint8_t>& data) {
    std::string s;
    s.reserve(data.size() * 3);
    for (uint8_t b : data) s += HexByte(b);
    // HexByte leaves a separator after each byte, so the last one is removed. Empty data has none,
    // and pop_back on an empty string is undefined.
    if (!s.empty())
        s.pop_back();
    return s;
}

// Formats minutes and seconds without an hour field: 125.4 gives "2:05" and 3700 gives "61:40".
std::string FormatDuration(double seconds) {
    // A negative value is how DoProgress says that the time left isn't known.
    if (!std::isfinite(seconds) || seconds < 0)
        return "--:--";
    const auto s = static_cast<long>(seconds + 0.5);
    return StrFormat("%ld:%02ld", s / 60, s % 60);
}

using nlohmann::json;

// Builds the part of a result line that depends on the command. JsonPrinter::DoResult adds "type"
// and, for a named port, "port", so the handlers must not use those two keys at the top level for
// anything else.
json ResultJson(const Result& result) {
    return std::visit(
        Overloaded{
            [](const PortsResult& r) {
                // Made an array explicitly, because a default json value is null and a run that
                // finds no ports should still give [].
                json ports = json::array();
                for (const PortInfo& p : r.ports)
                    ports.push_back({{"port", StrFormat("COM%u", p.com)},
                                     {"name", p.name},
                                     {"device", p.device},
                                     {"kind", p.kind},
                                     {"usb_id", p.usbId},
                                     {"serial", p.serial},
                                     {"by_id", p.byId},
                                     {"by_path", p.byPath}});
                return json{{"command", "ports"}, {"ports", ports}};
            },
            [](const InfoResult& r) {
                return json{{"command", "info"},
                            {"detected", r.detected},
                            {"users", r.users},
                            {"version", r.version},
                            {"mode", r.mode}};
            },
            [](const CountResult& r) {
                return json{{"command", "count"}, {"users", r.users}};
            },
            [](const EnrollResult& r) {
                return json{{"command", "enroll"},
                            {"id", r.id},
                            {"role", r.role},
                            {"mode", r.mode},
                            {"captures", r.captures}};
            },
            [](const DeleteResult& r) {
                json j{{"command", "delete"}, {"all", r.all}};
                // With "all" true there is no single user to name, so "id" is left out.
                if (!r.all)
                    j["id"] = r.id;
                return j;
            },
            [](const MatchResult& r) {
                json j{{"command", "match"}, {"mode", r.oneToOne ? "1:1" : "1:N"}, {"id", r.id}};
                // The key is always present, with null for an unknown role, so a reader needn't
                // test for it. Both branches are wrapped in json to give the conditional one type.
                j["role"] = r.role ? json(*r.role) : json(nullptr);
                return j;
            },
            [](const FeaturesResult& r) {
                json j{{"command", "features"}, {"bytes", r.data.size()}};
                if (r.id)
                    j["id"] = *r.id;
                // The data itself appears only when it wasn't written to a file; otherwise the
                // file's name takes its place. "bytes" is given in both cases.
                if (r.file.empty())
                    j["data"] = Hex(r.data);
                else
                    j["file"] = r.file;
                return j;
            },
            [](const ImageResult& r) {
                return json{{"command", "image"},
                            {"width", r.width},
                            {"height", r.height},
                            {"file", r.file},
                            {"file_bytes", r.fileBytes}};
            },
            [](const DownloadResult& r) {
                // "verify" passes on the exact state, while "verified" reduces it to a boolean
                // that is true for "ok" alone. A check that was skipped or isn't supported
                // therefore reads as false.
                json j{{"command", "download"},
                       {"file", r.file},
                       {"file_type", r.userFile ? "user" : "program"},
                       {"bytes", r.bytes},
                       {"packets", r.packets},
                       {"resent", r.resent},
                       {"verify", r.verify},
                       {"verified", r.verify == "ok"},
                       {"reset", r.reset}};
                // Written as a string of eight hex digits, so 0x1000 becomes "0x00001000". A
                // program file has no address key.
                if (r.userFile)
                    j["address"] = StrFormat("0x%08X", r.address);
                return j;
            },
            [](const BaudResult& r) {
                return json{{"command", "baud"},
                            {"rate", r.rate},
                            {"code", r.code},
                            {"forever", r.forever}};
            },
            [](const EnrollConfigResult& r) {
                json rows = json::array();
                // The braces make an inner array of three numbers, so two rows come out like
                // [[1,2,3],[4,5,6]].
                for (const auto& row : r.rows) rows.push_back({row[0], row[1], row[2]});
                return json{{"command", "enroll-config"}, {"rows", rows}};
            },
            [](const LedResult& r) {
                return json{{"command", "led"},
                            {"start", r.start},
                            {"end", r.end},
                            {"period", r.period},
                            {"result", r.result}};
            },
            [](const CalibrateResult&) {
                return json{{"command", "calibrate"}};
            },
            [](const SwitchResult&) {
                return json{{"command", "switch"}};
            },
        },
        result);
}

// Words a result for people. Every handler ends its text with a line break, and the first line has
// to make sense alone, because HumanPrinter shows just that line in a port's row.
std::string ResultText(const Result& result) {
    return std::visit(
        Overloaded{
            [](const PortsResult& r) {
                std::string s;
                for (const PortInfo& p : r.ports) {
                    s += StrFormat("COM%-5u %-12s %-8s %s", p.com, p.name.c_str(), p.kind.c_str(),
                                   p.device.c_str());
                    if (!p.usbId.empty())
                        s += " usb " + p.usbId;
                    if (!p.serial.empty())
                        s += " serial:" + p.serial;
                    // The stable name by id is preferred, and the one by path is shown only when
                    // there is none.
                    if (!p.byId.empty())
                        s += " " + p.byId;
                    else if (!p.byPath.empty())
                        s += " " + p.byPath;
                    s += "\n";
                }
                // An empty list still gets a line, so the command never ends in silence.
                if (r.ports.empty())
                    s = "no serial ports\n";
                return s;
            },
            [](const InfoResult& r) {
                return StrFormat("module detected\nusers: %u\nversion: %s\nenrollment mode: %s\n",
                                 r.users, r.version.c_str(), r.mode.c_str());
            },
            [](const CountResult& r) { return StrFormat("users: %u\n", r.users); },
            [](const EnrollResult& r) {
                return StrFormat("enrolled user %u (role %d, mode %s, %u captures)\n", r.id, r.role,
                                 r.mode.c_str(), r.captures);
            },
            [](const DeleteResult& r) {
                // std::visit needs the same return type from every handler, so a bare literal is
                // wrapped in std::string here and in the handlers below.
                return r.all ? std::string("deleted all users\n")
                             : StrFormat("deleted user %u\n", r.id);
            },
            [](const MatchResult& r) {
                // A one-to-one match confirms the user who was asked about, whereas a one-to-many
                // match finds out which user it is.
                std::string s = r.oneToOne ? StrFormat("user %u matches", r.id)
                                           : StrFormat("matched user %u", r.id);
                if (r.role)
                    s += StrFormat(" (role %d)", *r.role);
                return s + "\n";
            },
            [](const FeaturesResult& r) {
                if (!r.file.empty())
                    return StrFormat("wrote %zu bytes of feature data to %s\n", r.data.size(),
                                     r.file.c_str());
                return StrFormat("feature data, %zu bytes:\n%s\n", r.data.size(),
                                 Hex(r.data).c_str());
            },
            [](const ImageResult& r) {
                // A file name of "-" stands for standard output and would read badly as a name.
                const std::string where =
                    r.file == "-" ? "written to standard output" : "saved to " + r.file;
                return StrFormat("image %d x %d %s (%llu bytes)\n", r.width, r.height,
                                 where.c_str(), static_cast<unsigned long long>(r.fileBytes));
            },
            [](const DownloadResult& r) {
                // Any state other than "ok" and "unsupported" is reported as switched off by the
                // option, so a new state needs its own branch here.
                const std::string verify = r.verify == "ok" ? "verify ok"
                                           : r.verify == "unsupported"
                                               ? "not verified (the module "
                                                 "does not verify)"
                                               : "not verified (--no-verify)";
                return StrFormat(
                    "downloaded %s (%s): %llu bytes, %u packets, %u re-sent, %s, "
                    "reset %s\n",
                    r.file.c_str(), r.userFile ? "user file" : "program",
                    static_cast<unsigned long long>(r.bytes), r.packets, r.resent, verify.c_str(),
                    r.reset.c_str());
            },
            [](const BaudResult& r) {
                return StrFormat("module and link now at %u baud%s\n", r.rate,
                                 r.forever ? " (kept after power-off)" : "");
            },
            [](const EnrollConfigResult& r) {
                std::string s = "enrollment parameters set:";
                for (const auto& row : r.rows)
                    s += StrFormat(" [%d %d %d]", row[0], row[1], row[2]);
                return s + "\n";
            },
            [](const LedResult& r) {
                return StrFormat("LED set: start %d, end %d, period %d (answer 0x%02X)\n", r.start,
                                 r.end, r.period, r.result);
            },
            [](const CalibrateResult&) { return std::string("calibration success\n"); },
            [](const SwitchResult&) { return std::string("switch packet sent\n"); },
        },
        result);
}

// Writes one complete object per line. The indent of -1 keeps dump from adding line breaks, and
// line breaks inside strings are escaped.
void WriteLine(std::FILE* f, const json& j) {
    // The replace handler puts a substitute character where a string isn't valid UTF-8. The
    // default handler would throw, and a stray byte in a device's name or message would lose the
    // whole line.
    const std::string s = j.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fputs(s.c_str(), f);
    std::fputc('\n', f);
    // Flushed per line, so a script reading through a pipe sees an event when it happens and not
    // when the buffer fills.
    std::fflush(f);
}

// Any action other than "place" gets the wording for lifting the finger.
std::string PromptText(const std::string& action, unsigned capture) {
    return action == "place" ? StrFormat("Place the finger on the sensor (capture %u).", capture)
                             : StrFormat("Capture %u taken. Lift the finger.", capture);
}

json FailureJson(const std::string& port, const Failure& f) {
    json j{{"type", "error"}, {"exit", f.exitCode}, {"message", f.message}};
    if (!port.empty())
        j["port"] = port;
    // A negative resultCode means there is no code to report, and both result keys are then left
    // out. Zero is a real code and is written.
    if (f.resultCode >= 0) {
        j["result"] = f.resultCode;
        j["result_name"] = f.resultName;
    }
    return j;
}

const char* OutcomeWord(const Outcome& o) {
    return o.failure ? "FAILED" : "ok";
}

// The summary's message for a port: the first failure's cause, and how the last attempt ended
// when that differs.
std::string SummaryMessage(const SummaryRow& r) {
    // Without a second attempt there is nothing to compare, so the message is the failure's own,
    // or empty for a success.
    if (r.tries.size() < 2)
        return r.outcome.failure ? r.outcome.failure->message : std::string();
    const Attempt& last = r.tries.back();
    // Success after retries: the message keeps the reason why the first attempt didn't do.
    if (!r.outcome.failure)
        return "attempt 1 failed: " + r.tries.front().message;
    // Repeating the same cause would add nothing, so it is given once.
    if (last.message == r.outcome.failure->message)
        return r.outcome.failure->message;
    // For example, "no answer" as the first cause and "port closed" in the second and last try
    // give "no answer (attempt 2: port closed)".
    return StrFormat("%s (attempt %zu: %s)", r.outcome.failure->message.c_str(), r.tries.size(),
                     last.message.c_str());
}

// ---------------------------------------------------------------- JSON lines

class JsonPrinter : public Printer {
  public:
    using Printer::Printer;

  protected:
    void DoResult(const std::string& port, const ctl::Result& result) override {
        json j = ResultJson(result);
        // ResultJson returns an object, so the common keys can simply be added to it here.
        j["type"] = "result";
        if (!port.empty())
            j["port"] = port;
        WriteLine(m_opt.out, j);
    }
    void DoError(const std::string& port, const Failure& failure) override {
        // Errors go to the same stream as results, so a script follows a single sequence of
        // events.
        WriteLine(m_opt.out, FailureJson(port, failure));
    }
    void DoPrompt(const std::string& port, const std::string& action, unsigned capture) override {
        json j{{"type", "prompt"}, {"action", action}, {"capture", capture}};
        if (!port.empty())
            j["port"] = port;
        WriteLine(m_opt.out, j);
        // The one at the sensor reads the terminal, not the lines a script takes.
        if (m_opt.terminal && !m_opt.quiet) {
            std::fprintf(m_opt.err, "%s%s\n", port.empty() ? "" : (port + ": ").c_str(),
                         PromptText(action, capture).c_str());
            std::fflush(m_opt.err);
        }
    }
    void DoProgress(const std::string& port, const Progress& p) override {
        // At most four lines a second per port, and the last one.
        auto& last = m_lastProgress[port];
        // A report with nothing done passes whatever its time. If the clock starts again for
        // another transfer on the port, that report also sets the stored time back, so the
        // following ones aren't compared with the old, larger value.
        if (!p.final && p.done != 0 && p.seconds - last < 0.25)
            return;
        last = p.seconds;
        // The average since the start, not the current speed; zero while no time has passed, to
        // avoid the division.
        const double rate = p.seconds > 0 ? static_cast<double>(p.done) / p.seconds : 0;
        // Seconds are rounded to thousandths, so 1.23456 is scaled to 1234.56, rounded to 1235 and
        // written as 1.235.
        json j{{"type", "progress"},
               {"bytes", p.done},
               {"total", p.total},
               {"seconds", std::round(p.seconds * 1000) / 1000},
               {"rate", std::round(rate)}};
        if (!port.empty())
            j["port"] = port;
        WriteLine(m_opt.out, j);
    }
    void DoNote(const std::string& port, const std::string& text) override {
        if (!m_opt.verbose)
            return;
        json j{{"type", "note"}, {"message", text}};
        if (!port.empty())
            j["port"] = port;
        WriteLine(m_opt.out, j);
    }
    void DoWarning(const std::string& port, const std::string& text) override {
        json j{{"type", "warning"}, {"message", text}};
        if (!port.empty())
            j["port"] = port;
        WriteLine(m_opt.out, j);
    }
    void DoRetry(const std::string& port, unsigned attempt, unsigned attempts) override {
        // Unlike the other events, this one writes "port" even when the name is empty.
        WriteLine(m_opt.out,
                  json{{"type", "retry"}, {"port", port}, {"attempt", attempt}, {"of", attempts}});
    }
    void DoSummary(const std::vector<SummaryRow>& rows) override {
        json ports = json::array();
        unsigned failed = 0;
        for (const SummaryRow& r : rows) {
            // These values describe the port as a whole. The "tries" array added below breaks them
            // down by attempt.
            json p{{"port", r.port},
                   {"ok", !r.outcome.failure},
                   {"exit", r.outcome.ExitCode()},
                   {"seconds", std::round(r.outcome.seconds * 1000) / 1000},
                   {"bytes", r.outcome.bytes},
                   {"resent", r.outcome.resent},
                   {"attempts", r.attempts}};
            if (r.outcome.failure) {
                p["message"] = r.outcome.failure->message;
                ++failed;
            }
            // Starts as an array so that a port without recorded tries gives [] and not null.
            json tries = json::array();
            for (size_t i = 0; i < r.tries.size(); ++i) {
                const Attempt& a = r.tries[i];
                // Attempts are numbered from 1 for the reader, while the index starts at 0.
                json t{{"attempt", i + 1},
                       {"ok", a.exitCode == EXIT_OK},
                       {"exit", a.exitCode},
                       {"bytes", a.bytes},
                       {"seconds", std::round(a.seconds * 1000) / 1000}};
                // A message is written for failed attempts only, so its presence agrees with "ok"
                // being false.
                if (a.exitCode != EXIT_OK)
                    t["message"] = a.message;
                tries.push_back(t);
            }
            p["tries"] = tries;
            ports.push_back(p);
        }
        // "ok" here is a count, the rows less the failures, whereas inside a port or a try it is a
        // boolean.
        WriteLine(m_opt.out, json{{"type", "summary"},
                                  {"ports", ports},
                                  {"ok", rows.size() - failed},
                                  {"failed", failed}});
    }

  private:
    // Progress time of the last line written for a port; a port not seen before starts at 0.
    std::map<std::string, double> m_lastProgress;
};

// ---------------------------------------------------------------- plain text

class HumanPrinter : public Printer {
  public:
    using Printer::Printer;

  protected:
    void DoBeginPorts() override {
        m_held.clear();
        // Rows can be redrawn only on a terminal, and quiet output has no rows to draw.
        m_block = m_opt.terminal && !m_opt.quiet;
        if (m_block) {
            // Each port gets its row before any event arrives. Their order in m_ports and the
            // cursor resting just below them are what SetLine relies on.
            for (const std::string& p : m_ports)
                std::fprintf(m_opt.err, "%s: waiting\n", p.c_str());
            std::fflush(m_opt.err);
        }
    }
    // The results and warnings held while the ports' lines were drawn, in the order they came.
    void DoEndPorts() override {
        // Has to be off before anything else is printed, since the block scrolls away and its rows
        // can no longer be reached by counting.
        m_block = false;
        for (const auto& [file, text] : m_held) std::fputs(text.c_str(), file);
        m_held.clear();
        std::fflush(m_opt.err);
        std::fflush(m_opt.out);
    }

    void DoResult(const std::string& port, const ctl::Result& result) override {
        if (m_opt.quiet)
            return;
        std::string text = ResultText(result);
        // While the block is up, printing a long result would push the rows out of place. So the
        // row gets the first line, and the whole text is held with its stream.
        if (SetLine(port, "ok: " + FirstLine(text))) {
            m_held.emplace_back(m_opt.out, Prefixed(port, text));
            return;
        }
        EndBar();
        std::fputs(Prefixed(port, text).c_str(), m_opt.out);
        std::fflush(m_opt.out);
    }
    void DoError(const std::string& port, const Failure& failure) override {
        // Errors are shown even in quiet mode. In a block the row itself keeps the message, so
        // nothing is added to m_held.
        if (SetLine(port, "FAILED: " + failure.message))
            return;
        EndBar();
        std::fprintf(m_opt.err, "k4ctl: %s%s\n", port.empty() ? "" : (port + ": ").c_str(),
                     failure.message.c_str());
        std::fflush(m_opt.err);
    }
    void DoPrompt(const std::string& port, const std::string& action, unsigned capture) override {
        if (m_opt.quiet)
            return;
        const std::string text = PromptText(action, capture);
        if (SetLine(port, text))
            return;
        EndBar();
        std::fputs(Prefixed(port, text + "\n").c_str(), m_opt.err);
        std::fflush(m_opt.err);
    }
    void DoProgress(const std::string& port, const Progress& p) override {
        // A bar depends on rewriting its row, which would fill a redirected file with control
        // codes.
        if (!m_opt.terminal || m_opt.quiet)
            return;
        auto& last = m_lastDraw[port];
        // Compares with the last report that was drawn, not the last received: after a draw at
        // 1.00 s, reports at 1.04 and 1.08 are dropped and one at 1.12 is drawn.
        if (!p.final && p.done != 0 && p.seconds - last < 0.1)
            return;
        last = p.seconds;
        const double rate = p.seconds > 0 ? static_cast<double>(p.done) / p.seconds : 0;
        // Without a rate no estimate is possible, and -1 makes FormatDuration print dashes.
        const double left =
            rate > 0 ? static_cast<double>(p.total - std::min(p.done, p.total)) / rate : -1;
        // The cap holds the fraction at 1 even if more than the total is reported, which keeps the
        // bar within its width.
        const double fraction =
            p.total ? static_cast<double>(std::min(p.done, p.total)) / static_cast<double>(p.total)
                    : 1.0;
        constexpr int kWidth = 24;
        // The cast cuts off the fraction, so a transfer at 99.9% shows 23 of 24 marks and 99%, and
        // doesn't look finished early.
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(static_cast<size_t>(filled), '#');
        // Padding with spaces keeps the closing bracket in the same column.
        bar.resize(kWidth, ' ');
        const std::string text = StrFormat("[%s] %3d%% %s / %s  %s/s  %s left", bar.c_str(),
                                           static_cast<int>(fraction * 100),
                                           FormatBytes(static_cast<double>(p.done)).c_str(),
                                           FormatBytes(static_cast<double>(p.total)).c_str(),
                                           FormatBytes(rate).c_str(), FormatDuration(left).c_str());
        if (SetLine(port, text))
            return;
        std::fprintf(m_opt.err, "\r\x1b[K%s", text.c_str());
        // The bar is left without a line break so that the next report can overwrite it. The final
        // one gets its break just below and needs no EndBar.
        m_barOpen = !p.final;
        if (p.final)
            std::fputc('\n', m_opt.err);
        std::fflush(m_opt.err);
    }
    void DoNote(const std::string& port, const std::string& text) override {
        if (!m_opt.verbose)
            return;
        EndBar();
        std::fputs(Prefixed(port, text + "\n").c_str(), m_opt.err);
        std::fflush(m_opt.err);
    }
    void DoWarning(const std::string& port, const std::string& text) override {
        const bool named = m_ports.size() > 1 && !port.empty();  // many ports: which one
        // Built before SetLine is asked, as the same text is either held or printed directly.
        const std::string line =
            StrFormat("k4ctl: %swarning: %s\n", named ? (port + ": ").c_str() : "", text.c_str());
        if (SetLine(port, "warning: " + text)) {
            m_held.emplace_back(m_opt.err, line);
            return;
        }
        EndBar();
        std::fputs(line.c_str(), m_opt.err);
        std::fflush(m_opt.err);
    }
    void DoRetry(const std::string& port, unsigned attempt, unsigned attempts) override {
        const std::string text = StrFormat("retrying (attempt %u of %u)", attempt, attempts);
        if (SetLine(port, text))
            return;
        std::fprintf(m_opt.err, "k4ctl: %s: %s\n", port.c_str(), text.c_str());
        std::fflush(m_opt.err);
    }
    void DoSummary(const std::vector<SummaryRow>& rows) override {
        // Done even in quiet mode, so a bar still open can't run into later output.
        EndBar();
        if (m_opt.quiet)
            return;
        std::FILE* f = m_opt.out;
        std::fprintf(f, "\n%-14s %-7s %9s %12s %7s %8s  %s\n", "PORT", "RESULT", "TIME", "BYTES",
                     "RESENT", "ATTEMPTS", "MESSAGE");
        unsigned failed = 0;
        for (const SummaryRow& r : rows) {
            if (r.outcome.failure)
                ++failed;
            // The message comes last because its length varies; the columns before it have set
            // widths that match the heading.
            std::fprintf(f, "%-14s %-7s %8.2fs %12llu %7u %8u  %s\n", r.port.c_str(),
                         OutcomeWord(r.outcome), r.outcome.seconds,
                         static_cast<unsigned long long>(r.outcome.bytes), r.outcome.resent,
                         r.attempts, SummaryMessage(r).c_str());
        }
        std::fprintf(f, "%zu ok, %u failed\n", rows.size() - failed, failed);
        std::fflush(f);
    }

  private:
    // With no line break, find returns npos and substr then takes the whole text.
    static std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

    // Puts the port's name before every line of the text: for COM3, "a\nb\n" becomes "COM3:
    // a\nCOM3: b\n". The text is returned as it is when the run has a single port or the event
    // belongs to none.
    std::string Prefixed(const std::string& port, const std::string& text) const {
        if (m_ports.size() <= 1 || port.empty())
            return text;
        std::string out;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            // One past the line break, so the break is copied with its line and the next search
            // starts on the following one.
            const size_t stop = end == std::string::npos ? text.size() : end + 1;
            out += port + ": " + text.substr(start, stop - start);
            start = stop;
        }
        return out;
    }

    // In a many-port run on a terminal each port has a line of its own that is rewritten.
    bool SetLine(const std::string& port, const std::string& text) {
        // False tells the caller that nothing was drawn and that it must print the event itself.
        if (!m_block)
            return false;
        const auto it = std::find(m_ports.begin(), m_ports.end(), port);
        // Events that belong to no port in the block are left to ordinary printing.
        if (it == m_ports.end())
            return false;
        const size_t index = static_cast<size_t>(it - m_ports.begin());
        // The first of four ports (index 0) lies 4 rows above the resting place, and the last
        // (index 3) lies 1 above.
        const size_t up = m_ports.size() - index;
        // Going down by the same number of rows and back to the first column restores the resting
        // place that the next call counts from.
        std::fprintf(m_opt.err, "\x1b[%zuA\r\x1b[K%s: %s\x1b[%zuB\r", up, port.c_str(),
                     text.c_str(), up);
        std::fflush(m_opt.err);
        return true;
    }

    // Called before printing in sequence, so the new text starts on a row of its own and the bar
    // stays visible above it. Does nothing when no bar is open.
    void EndBar() {
        if (m_barOpen) {
            std::fputc('\n', m_opt.err);
            m_barOpen = false;
        }
    }

    // Kept in order of arrival and paired with the stream, since results go to out and warnings to
    // err.
    std::vector<std::pair<std::FILE*, std::string>> m_held;
    bool m_block = false;
    // True from a bar that isn't final until its line break has been written.
    bool m_barOpen = false;
    std::map<std::string, double> m_lastDraw;
};

}  // namespace

// Divides by 1000, not 1024, so 1024 bytes read as "1.0 kB". MB is the largest unit, and bigger
// values just get more digits.
std::string FormatBytes(double bytes) {
    if (bytes < 1000)
        return StrFormat("%.0f B", bytes);
    if (bytes < 1000 * 1000)
        return StrFormat("%.1f kB", bytes / 1000);
    return StrFormat("%.2f MB", bytes / 1e6);
}

Printer::Printer(const PrinterOptions& options) : m_opt(options) {}

// Closes a trace that CloseTrace didn't; a write error is not reported on this path.
Printer::~Printer() {
    if (m_trace)
        std::fclose(m_trace);
}

void Printer::BeginPorts(const std::vector<std::string>& ports) {
    std::lock_guard lock(m_mutex);
    // Set before the hook runs, because DoBeginPorts draws its rows from this list. It stays in
    // place after EndPorts, so later output still carries port names.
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
    // Traced after printing and under the same lock, so the remark stands among the traffic lines
    // at the point where the error was reported.
    if (m_trace) {
        std::fprintf(m_trace, "# %s error: %s\n", port.c_str(), failure.message.c_str());
        // Pushes the buffered traffic out together with the error line; only the first failure is
        // kept for CloseTrace.
        if (std::fflush(m_trace) != 0 && m_traceError == 0)
            m_traceError = errno ? errno : EIO;
    }
}

void Printer::Prompt(const std::string& port, const std::string& action, unsigned capture) {
    std::lock_guard lock(m_mutex);
    DoPrompt(port, action, capture);
}

void Printer::ShowProgress(const std::string& port, const Progress& progress) {
    std::lock_guard lock(m_mutex);
    DoProgress(port, progress);
}

void Printer::Note(const std::string& port, const std::string& text) {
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
    m_trace = std::fopen(path.c_str(), "w");
    if (!m_trace) {
        char buffer[256];
        // This form of strerror_r returns a pointer that need not point into the buffer, so its
        // return value is used and copied into the string.
        error = strerror_r(errno, buffer, sizeof buffer);
        return false;
    }
    m_traceStart = std::chrono::steady_clock::now();
    m_tracePath = path;
    return true;
}

// Returns an empty text when no trace was open or everything was written, otherwise the reason. A
// second call finds m_trace null and returns empty.
std::string Printer::CloseTrace() {
    std::lock_guard lock(m_mutex);
    if (!m_trace)
        return {};
    // A write that only reached the buffer can still fail here or in the close below, so both
    // count towards the result.
    if (std::fflush(m_trace) != 0 && m_traceError == 0)
        m_traceError = errno ? errno : EIO;
    if (std::fclose(m_trace) != 0 && m_traceError == 0)
        m_traceError = errno ? errno : EIO;
    // Keeps the destructor from closing the file a second time and makes later Trace calls do
    // nothing.
    m_trace = nullptr;
    if (m_traceError == 0)
        return {};
    char buffer[256];
    return "cannot write the trace " + m_tracePath + " (" +
           strerror_r(m_traceError, buffer, sizeof buffer) +
           "): the file may hold only part of the traffic";
}

// Formats the line before taking the lock, so other ports aren't held up by the hex conversion.
// Lines from two threads can therefore land slightly out of time order.
void Printer::Trace(const std::string& port, bool sent, const uint8_t* data, size_t length) {
    if (!m_trace)
        return;
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::string line =
        StrFormat("%02d:%02d:%02d.%06ld %s %c", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(now.tv_usec), port.c_str(), sent ? '>' : '<');
    // Room for three characters per byte, a space and two digits, plus the line break, so the loop
    // needn't grow the string again and again.
    line.reserve(line.size() + 3 * length + 2);
    for (size_t i = 0; i < length; ++i) {
        line += ' ';
        line += HexByte(data[i]).substr(0, 2);
    }
    line += '\n';
    std::lock_guard lock(m_mutex);
    // Tested again under the lock, because CloseTrace may have closed the file while the line was
    // being built.
    if (!m_trace)
        return;
    // The call returns nothing, so a failure is stored and comes to light in CloseTrace. No flush
    // is made here, which spares a system call per frame.
    if (std::fputs(line.c_str(), m_trace) < 0 && m_traceError == 0)
        m_traceError = errno ? errno : EIO;
}

// The json option alone decides the form. Both classes read the remaining options themselves.
std::unique_ptr<Printer> MakePrinter(const PrinterOptions& options) {
    if (options.json)
        return std::make_unique<JsonPrinter>(options);
    return std::make_unique<HumanPrinter>(options);
}

}  // namespace k4::ctl
