#include "ctl/report/report.h"

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "ctl/port_list.h"
#include "ctl/print/output_file.h"
#include "ctl/stop_signal.h"
#include "image/safe_file.h"

namespace k4::ctl {

namespace {

using nlohmann::json;

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

double Rounded(double seconds) {
    return static_cast<double>(static_cast<int64_t>(seconds * 1000 + 0.5)) / 1000;
}

double SecondsBetween(std::chrono::system_clock::time_point a,
                      std::chrono::system_clock::time_point b) {
    return Rounded(std::chrono::duration<double>(b - a).count());
}

json RecordJson(const PortRecord& r) {
    json j{{"port", r.port},
           {"device", r.device},
           {"command", r.command},
           {"start", IsoTime(r.start)},
           {"end", IsoTime(r.end)},
           {"exit", r.exitCode},
           {"ok", r.exitCode == EXIT_OK}};
    auto optional = [&j](const char* key, const std::string& value) {
        j[key] = value.empty() ? json() : json(value);
    };
    optional("usb_id", r.usbId);
    optional("serial", r.serial);
    optional("by_id", r.byId);
    if (!r.message.empty())
        j["message"] = r.message;
    if (r.file)
        j["file"] = {{"name", r.file->name},
                     {"size", r.file->size},
                     {"sha256", r.file->sha256},
                     {"xor_digest", r.file->xorDigest}};
    j["version_before"] = r.versionBefore ? json(*r.versionBefore) : json();
    j["version_after"] = r.versionAfter ? json(*r.versionAfter) : json();
    j["verify"] = r.verify != VerifyOutcome::None ? json(VerifyOutcomeName(r.verify)) : json();
    j["warnings"] = r.warnings;
    json attempts = json::array();
    for (size_t i = 0; i < r.attempts.size(); ++i) {
        const Attempt& a = r.attempts[i];
        json t{{"attempt", i + 1}, {"exit", a.exitCode}, {"seconds", Rounded(a.seconds)}};
        if (a.exitCode != EXIT_OK)
            t["cause"] = a.message;
        attempts.push_back(t);
    }
    j["attempts"] = attempts;
    if (!r.steps.empty()) {
        json steps = json::array();
        for (const StepRecord& s : r.steps) {
            json step{{"line", s.line},
                      {"step", s.text},
                      {"exit", s.exitCode},
                      {"seconds", Rounded(s.seconds)}};
            if (!s.message.empty())
                step["message"] = s.message;
            steps.push_back(step);
        }
        j["steps"] = steps;
    }
    return j;
}

// Text as XML character data or an attribute's value: the five special characters escaped,
// characters XML 1.0 does not allow and bytes that are no UTF-8 replaced by U+FFFD.
std::string Xml(const std::string& text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&apos;";
                    break;
                case '\t':
                    out += "&#9;";
                    break;
                case '\n':
                    out += "&#10;";
                    break;
                case '\r':
                    out += "&#13;";
                    break;
                default:
                    out += c < 0x20 || c == 0x7F ? kReplacement : std::string(1, char(c));
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length from the lead byte, each next byte 10xxxxxx, no overlong
        // form, no surrogate, nothing past U+10FFFF, and no U+FFFE / U+FFFF.
        const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        uint32_t cp = n == 4 ? c & 0x07u : n == 3 ? c & 0x0Fu : c & 0x1Fu;
        bool valid = n != 0 && c < 0xF5 && i + n <= text.size();
        for (size_t k = 1; valid && k < n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            valid = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        valid = valid && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
                !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
        if (valid) {
            out.append(text, i, n);
            i += n;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

std::string Property(const std::string& name, const std::string& value) {
    return "        <property name=\"" + Xml(name) + "\" value=\"" + Xml(value) + "\"/>\n";
}

std::string FailureElement(int exitCode, const std::string& message) {
    return "      <failure message=\"" + Xml(message) + "\" type=\"exit " +
           std::to_string(exitCode) + "\">" + Xml(message) + "</failure>\n";
}

std::string TestCase(const std::string& suite, const PortRecord& r) {
    std::string x = "    <testcase classname=\"" + Xml(suite) + "\" name=\"" + Xml(r.port) +
                    "\" time=\"" + StrFormat("%.3f", SecondsBetween(r.start, r.end)) + "\">\n";
    if (r.exitCode != EXIT_OK)
        x += FailureElement(r.exitCode, r.message);
    x += "      <properties>\n";
    const json record = RecordJson(r);
    for (const auto& [key, value] : record.items()) {
        if (value.is_null() || (value.is_array() && value.empty()))
            continue;
        x += Property(key, value.is_string()
                               ? value.get<std::string>()
                               : value.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    x += "      </properties>\n    </testcase>\n";
    return x;
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    return StrFormat("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
}

PortRecord MakePortRecord(const std::string& command, const SummaryRow& row) {
    PortRecord r;
    const PortInfo info = DescribePort(row.port);
    r.port = row.port;
    r.device = info.device;
    r.usbId = info.usbId;
    r.serial = info.serial;
    r.byId = info.byId;
    r.command = command;
    r.steps = row.outcome.steps;
    r.file = row.outcome.file;
    r.versionBefore = row.outcome.versionBefore;
    r.versionAfter = row.outcome.versionAfter;
    r.verify = row.outcome.verify;
    r.warnings = row.outcome.warnings;
    if (!row.outcome.checkWarning.empty())
        r.warnings.push_back(row.outcome.checkWarning);
    r.attempts = row.tries;
    r.start = row.start;
    r.end = row.end;
    r.exitCode = row.outcome.ExitCode();
    r.message = row.outcome.failure ? row.outcome.failure->message : std::string();
    return r;
}

std::optional<Failure> CheckReportFile(const std::string& path) {
    if (!EndsWith(path, ".json") && !EndsWith(path, ".xml"))
        return Failure{EXIT_USAGE, "--report " + path +
                                       ": the name must end in .json (records) or .xml (JUnit)"};
    if (path == "-")
        return Failure{EXIT_USAGE, "--report: give a file"};
    return CheckOutputFile(path);
}

std::string ReportJson(const RunReport& report) {
    json ports = json::array();
    for (const PortRecord& r : report.ports) ports.push_back(RecordJson(r));
    json j{{"command", report.command},
           {"start", IsoTime(report.start)},
           {"end", IsoTime(report.end)},
           {"exit", report.exitCode},
           {"stopped_by", report.stopSignal ? json(SignalName(report.stopSignal)) : json()},
           {"ports", ports}};
    if (!report.message.empty())
        j["message"] = report.message;
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ReportJunit(const RunReport& report) {
    size_t failures = 0;
    for (const PortRecord& r : report.ports) failures += r.exitCode != EXIT_OK;
    // A run that ended before any port was opened is one failing test case of its own, so that
    // a CI server does not read it as a run with nothing wrong.
    const bool runFailed = report.ports.empty() && report.exitCode != EXIT_OK;
    const size_t tests = report.ports.size() + runFailed;
    failures += runFailed;
    const std::string suite = "k4ctl " + report.command;
    const std::string counts =
        StrFormat("tests=\"%zu\" failures=\"%zu\" errors=\"0\" time=\"%.3f\"", tests, failures,
                  SecondsBetween(report.start, report.end));
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"k4ctl\" " +
                    counts + ">\n  <testsuite name=\"" + Xml(suite) + "\" " + counts +
                    " timestamp=\"" + IsoTime(report.start) + "\">\n";
    for (const PortRecord& r : report.ports) x += TestCase(suite, r);
    if (runFailed)
        x += "    <testcase classname=\"" + Xml(suite) + "\" name=\"k4ctl\" time=\"0.000\">\n" +
             FailureElement(report.exitCode, report.message) + "    </testcase>\n";
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}

std::optional<Failure> WriteReport(const std::string& path, const RunReport& report) {
    const std::string text = EndsWith(path, ".xml") ? ReportJunit(report) : ReportJson(report);
    std::string reason;
    const FileWriteResult written = WriteFileReplacing(
        path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), reason);
    if (written == FileWriteResult::Written)
        return std::nullopt;
    if (written == FileWriteResult::Damaged)
        reason += ": the file may hold only part of the report";
    return Failure{EXIT_CANT_CREATE, "cannot write the report " + path + ": " + reason};
}

}  // namespace k4::ctl
