#include "ctl/print/terminal_printer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/format.h"

namespace k4::ctl {

namespace {

std::string FormatDuration(double seconds) {
    // Tested before the cast, because converting NaN or infinity to long is undefined. DoProgress
    // passes -1 when it has no rate yet.
    if (!std::isfinite(seconds) || seconds < 0)
        return "--:--";
    // Adding 0.5 rounds to the nearest second before the split, so 89.6 becomes 90 and prints as
    // "1:30", never as "1:60".
    const auto s = static_cast<long>(seconds + 0.5);
    return StrFormat("%ld:%02ld", s / 60, s % 60);
}

using nlohmann::json;

const char* OutcomeWord(const Outcome& o) {
    return o.failure ? "FAILED" : o.NotVerified() ? "not verified" : "ok";
}

// The summary's message for a port: the first failure's cause, and how the last attempt ended
// when that differs.
std::string SummaryMessage(const SummaryRow& r) {
    // Fewer than two tries means no retry happened, so the outcome alone tells the story and a
    // success leaves the column empty.
    if (r.tries.size() < 2)
        return r.outcome.failure ? r.outcome.failure->message : std::string();
    const Attempt& last = r.tries.back();
    // The port succeeded in the end, but the first failure is still worth showing.
    if (!r.outcome.failure)
        return "attempt 1 failed: " + r.tries.front().message;
    if (last.message == r.outcome.failure->message)
        return r.outcome.failure->message;
    // The number of tries is also the number of the last attempt: three tries might give "no
    // answer (attempt 3: bad reply)".
    return StrFormat("%s (attempt %zu: %s)", r.outcome.failure->message.c_str(), r.tries.size(),
                     last.message.c_str());
}

class TerminalPrinter : public Printer {
  public:
    using Printer::Printer;

  protected:
    void DoBeginPorts() override {
        m_held.clear();
        m_block = m_opt.terminal && !m_opt.quiet;
        if (m_block) {
            for (const std::string& p : m_ports)
                std::fprintf(m_opt.err, "%s: waiting\n", p.c_str());
            std::fflush(m_opt.err);
        }
    }
    // The results and warnings held while the ports' lines were drawn, in the order they came.
    void DoEndPorts() override {
        m_block = false;
        for (const auto& [file, text] : m_held) {
            if (file == m_opt.out)
                PutOut(text);
            else
                std::fputs(text.c_str(), file);
        }
        m_held.clear();
        std::fflush(m_opt.err);
        std::fflush(m_opt.out);
    }

    void DoResult(const std::string& port, const ctl::Result& result) override {
        std::string text = result.Text();
        if (SetLine(port, "ok: " + FirstLine(text))) {
            m_held.emplace_back(m_opt.out, Prefixed(port, text));
            return;
        }
        EndBar();
        PutOut(Prefixed(port, text));
    }
    void DoError(const std::string& port, const Failure& failure) override {
        if (SetLine(port, "FAILED: " + failure.message))
            return;
        EndBar();
        std::fputs(ErrorLine(port, failure.message).c_str(), m_opt.err);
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
        if (!m_opt.terminal || m_opt.quiet)
            return;
        auto& last = m_lastDraw[port];
        if (!p.final && p.done != 0 && p.seconds - last < 0.1)
            return;
        last = p.seconds;
        const double rate = p.seconds > 0 ? static_cast<double>(p.done) / p.seconds : 0;
        const double left =
            rate > 0 ? static_cast<double>(p.total - std::min(p.done, p.total)) / rate : -1;
        const double fraction =
            p.total ? static_cast<double>(std::min(p.done, p.total)) / static_cast<double>(p.total)
                    : 1.0;
        constexpr int kWidth = 24;
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(kWidth, ' ');
        const std::string text = StrFormat("[%s] %3d%% %s / %s  %s/s  %s left", bar.c_str(),
                                           static_cast<int>(fraction * 100),
                                           FormatBytes(static_cast<double>(p.done)).c_str(),
                                           FormatBytes(static_cast<double>(p.total)).c_str(),
                                           FormatBytes(rate).c_str(), FormatDuration(left).c_str());
        if (SetLine(port, text))
            return;
        std::fprintf(m_opt.err, "\r\x1b[K%s", text.c_str());
        m_barOpen = !p.final;
        if (p.final)
            std::fputc('\n', m_opt.err);
        std::fflush(m_opt.err);
    }
    void DoNote(const std::string& port, const std::string& text) override {
        EndBar();
        std::fputs(Prefixed(port, text + "\n").c_str(), m_opt.err);
        std::fflush(m_opt.err);
    }
    void DoWarning(const std::string& port, const std::string& text) override {
        const std::string line = ErrorLine(port, "warning: " + text);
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
        EndBar();
        std::string table = StrFormat("\n%-14s %-12s %9s %12s %7s %8s  %s\n", "PORT", "RESULT",
                                      "TIME", "BYTES", "RESENT", "ATTEMPTS", "MESSAGE");
        unsigned failed = 0, notVerified = 0;
        for (const SummaryRow& r : rows) {
            if (r.outcome.failure)
                ++failed;
            if (r.outcome.NotVerified())
                ++notVerified;
            table += StrFormat("%-14s %-12s %8.2fs %12llu %7u %8u  %s\n", r.port.c_str(),
                               OutcomeWord(r.outcome), r.outcome.seconds,
                               static_cast<unsigned long long>(r.outcome.bytes), r.outcome.resent,
                               r.attempts, SummaryMessage(r).c_str());
        }
        if (notVerified > 0)
            table += StrFormat("%zu ok, %u not verified, %u failed\n",
                               rows.size() - failed - notVerified, notVerified, failed);
        else
            table += StrFormat("%zu ok, %u failed\n", rows.size() - failed, failed);
        PutOut(table);
    }

  private:
    static std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

    // Every line of a result names its port.
    static std::string Prefixed(const std::string& port, const std::string& text) {
        if (port.empty())
            return text;
        std::string out;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            const size_t stop = end == std::string::npos ? text.size() : end + 1;
            out += port + ": " + text.substr(start, stop - start);
            start = stop;
        }
        return out;
    }

    // In a many-port run on a terminal each port has a line of its own that is rewritten.
    bool SetLine(const std::string& port, const std::string& text) {
        if (!m_block)
            return false;
        // A name outside the block, such as an empty one, has no row, and the caller then prints
        // it in the ordinary way.
        const auto it = std::find(m_ports.begin(), m_ports.end(), port);
        if (it == m_ports.end())
            return false;
        const size_t index = static_cast<size_t>(it - m_ports.begin());
        // The cursor rests below the block, so with three ports the second (index 1) is 3 - 1 = 2
        // rows up.
        const size_t up = m_ports.size() - index;
        // Goes up, clears the row, writes, and comes back down by the same count. The text must
        // stay on one row, or the next count would be off.
        std::fprintf(m_opt.err, "\x1b[%zuA\r\x1b[K%s: %s\x1b[%zuB\r", up, port.c_str(),
                     text.c_str(), up);
        std::fflush(m_opt.err);
        return true;
    }

    void EndBar() {
        if (m_barOpen) {
            std::fputc('\n', m_opt.err);
            m_barOpen = false;
        }
    }

    // Stream and finished text of output waiting for DoEndPorts.
    std::vector<std::pair<std::FILE*, std::string>> m_held;
    bool m_block = false;
    bool m_barOpen = false;
    // Time of the last drawn progress report by port, on the clock of Progress::seconds.
    std::map<std::string, double> m_lastDraw;
};

}  // namespace

// Units are decimal: 999 gives "999 B", 1500 gives "1.5 kB" and 2500000 gives "2.50 MB".
std::string FormatBytes(double bytes) {
    if (bytes < 1000)
        return StrFormat("%.0f B", bytes);
    if (bytes < 1000 * 1000)
        return StrFormat("%.1f kB", bytes / 1000);
    return StrFormat("%.2f MB", bytes / 1e6);
}

std::unique_ptr<Printer> MakeTerminalPrinter(const PrinterOptions& options) {
    return std::make_unique<TerminalPrinter>(options);
}

}  // namespace k4::ctl
