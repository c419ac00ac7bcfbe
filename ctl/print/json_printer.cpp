#include "ctl/print/json_printer.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

namespace k4::ctl {

namespace {

using nlohmann::json;

std::string LineOf(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

json FailureJson(const std::string& port, const Failure& f) {
    json j{{"type", "error"}, {"exit", f.exitCode}, {"message", f.message}};
    if (!port.empty())
        j["port"] = port;
    // A negative resultCode means there is no result to report; 0 is a code like the others and is
    // written.
    if (f.resultCode >= 0) {
        j["result"] = f.resultCode;
        j["result_name"] = f.resultName;
    }
    return j;
}

class JsonPrinter : public Printer {
  public:
    using Printer::Printer;

  protected:
    void DoResult(const std::string& port, const ctl::Result& result) override {
        json j;
        result.Json(j);
        j["type"] = "result";
        if (!port.empty())
            j["port"] = port;
        PutOut(LineOf(j));
    }
    // Also on stderr, so that a pipe into a JSON filter never hides a failure from the operator.
    void DoError(const std::string& port, const Failure& failure) override {
        if (!OutGone())
            PutOut(LineOf(FailureJson(port, failure)));
        std::fputs(ErrorLine(port, failure.message).c_str(), m_opt.err);
        std::fflush(m_opt.err);
    }
    void DoPrompt(const std::string& port, const std::string& action, unsigned capture) override {
        json j{{"type", "prompt"}, {"action", action}, {"capture", capture}};
        if (!port.empty())
            j["port"] = port;
        PutOut(LineOf(j));
        // The one at the sensor reads the terminal, not the lines a script takes.
        if (m_opt.terminal && !m_opt.quiet) {
            std::fprintf(m_opt.err, "%s%s\n", port.empty() ? "" : (port + ": ").c_str(),
                         PromptText(action, capture).c_str());
            std::fflush(m_opt.err);
        }
    }
    void DoProgress(const std::string& port, const Progress& p) override {
        if (m_opt.quiet)
            return;
        // At most four lines a second per port, and the last one.
        auto& last = m_lastProgress[port];
        if (!p.final && p.done != 0 && p.seconds - last < 0.25)
            return;
        last = p.seconds;
        const double rate = p.seconds > 0 ? static_cast<double>(p.done) / p.seconds : 0;
        json j{{"type", "progress"},
               {"bytes", p.done},
               {"total", p.total},
               {"seconds", std::round(p.seconds * 1000) / 1000},
               {"rate", std::round(rate)}};
        if (!port.empty())
            j["port"] = port;
        PutOut(LineOf(j));
    }
    void DoNote(const std::string& port, const std::string& text) override {
        json j{{"type", "note"}, {"message", text}};
        if (!port.empty())
            j["port"] = port;
        PutOut(LineOf(j));
    }
    void DoWarning(const std::string& port, const std::string& text) override {
        json j{{"type", "warning"}, {"message", text}};
        if (!port.empty())
            j["port"] = port;
        PutOut(LineOf(j));
    }
    void DoRetry(const std::string& port, unsigned attempt, unsigned attempts) override {
        PutOut(LineOf(
            json{{"type", "retry"}, {"port", port}, {"attempt", attempt}, {"of", attempts}}));
    }
    void DoSummary(const std::vector<SummaryRow>& rows) override {
        json ports = json::array();
        unsigned failed = 0;
        for (const SummaryRow& r : rows) {
            json p{{"port", r.port},
                   {"ok", !r.outcome.failure},
                   {"exit", r.outcome.ExitCode()},
                   {"seconds", std::round(r.outcome.seconds * 1000) / 1000},
                   {"bytes", r.outcome.bytes},
                   {"resent", r.outcome.resent},
                   {"attempts", r.attempts}};
            if (r.outcome.verify != VerifyOutcome::None) {
                p["verified"] = r.outcome.verify == VerifyOutcome::Verified;
                p["verify"] = VerifyOutcomeName(r.outcome.verify);
            }
            if (r.outcome.failure) {
                p["message"] = r.outcome.failure->message;
                ++failed;
            }
            json tries = json::array();
            for (size_t i = 0; i < r.tries.size(); ++i) {
                const Attempt& a = r.tries[i];
                json t{{"attempt", i + 1},
                       {"ok", a.exitCode == EXIT_OK},
                       {"exit", a.exitCode},
                       {"bytes", a.bytes},
                       {"seconds", std::round(a.seconds * 1000) / 1000}};
                if (a.exitCode != EXIT_OK)
                    t["message"] = a.message;
                tries.push_back(t);
            }
            p["tries"] = tries;
            ports.push_back(p);
        }
        PutOut(LineOf(json{{"type", "summary"},
                           {"ports", ports},
                           {"ok", rows.size() - failed},
                           {"failed", failed}}));
    }

  private:
    std::map<std::string, double> m_lastProgress;
};

}  // namespace

std::unique_ptr<Printer> MakeJsonPrinter(const PrinterOptions& options) {
    return std::make_unique<JsonPrinter>(options);
}

}  // namespace k4::ctl
