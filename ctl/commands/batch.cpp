// batch: several commands on one open port, one a line of a file (- for stdin), written as on
// the command line. The whole file is read and checked before any port is opened; each port
// then runs the steps in order, and the first step that fails ends its run with that step's
// exit status.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/errno_text.h"
#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/commands.h"
#include "ctl/deadline.h"

namespace k4::ctl {

namespace {

// The longest batch file read.
constexpr size_t kMaxBatchBytes = 1 << 20;

struct BatchResult {
    size_t steps = 0;
};

std::string ResultText(const BatchResult& r) {
    return StrFormat("batch: %zu steps done\n", r.steps);
}

nlohmann::json ResultJson(const BatchResult& r) {
    return {{"command", "batch"}, {"steps", r.steps}};
}

// The words of a line as a shell splits them: blanks between words, '...' taken as written,
// "..." with \ before " \ $ ` and newline, \ outside quotes taking the next character, a word
// that starts with # beginning a comment. Nothing is expanded. False when a quote is not
// closed or the line ends in a lone \.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& reason) {
    words.clear();
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '#' && !inWord) {
            break;
        } else if (c == '\\') {
            if (++i == line.size()) {
                reason = "the line ends in a lone \\";
                return false;
            }
            word += line[i];
            inWord = true;
        } else if (c == '\'' || c == '"') {
            size_t at = i + 1;
            for (; at < line.size() && line[at] != c; ++at) {
                if (c == '"' && line[at] == '\\' && at + 1 < line.size() &&
                    std::string_view("\"\\$`").find(line[at + 1]) != std::string_view::npos)
                    ++at;
                word += line[at];
            }
            if (at >= line.size()) {
                reason = StrFormat("the quote %c is not closed", c);
                return false;
            }
            i = at;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return true;
}

// One line of the file, parsed into a command of its own.
struct Step {
    unsigned line = 0;
    std::string text;
    std::unique_ptr<CLI::App> app;
    std::vector<std::unique_ptr<Command>> commands;
    PortCommand* command = nullptr;
};

class BatchCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        auto* cmd = app.add_subcommand(
            "batch", "Run the commands of FILE, one a line, on each port opened once (many ports)");
        cmd->add_option("FILE", m_file, "The steps, one command a line; - for stdin")->required();
        return cmd;
    }
    std::optional<Failure> CheckOptions() override {
        std::string text;
        if (auto f = ReadFile(text))
            return f;
        std::istringstream in(text);
        unsigned number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            auto fail = [&](const std::string& why) {
                return Failure{EXIT_USAGE, StrFormat("batch %s, line %u: %s", m_file.c_str(),
                                                     number, why.c_str())};
            };
            std::vector<std::string> words;
            std::string reason;
            if (!SplitWords(line, words, reason))
                return fail(reason);
            if (words.empty())
                continue;
            auto step = std::make_unique<Step>();
            step->line = number;
            step->text = line.substr(line.find_first_not_of(" \t"));
            if (auto why = ParseStep(*step, words))
                return fail(*why);
            m_steps.push_back(std::move(step));
        }
        if (m_steps.empty())
            return Failure{EXIT_USAGE, "batch " + m_file + ": no steps in it"};
        return std::nullopt;
    }
    bool ManyPorts() const override {
        for (const auto& step : m_steps)
            if (!step->command->ManyPorts())
                return false;
        return true;
    }
    std::optional<Failure> Prepare() override {
        for (const auto& step : m_steps) {
            if (std::optional<Failure> f = step->command->Prepare()) {
                f->message = StrFormat("batch %s, line %u: %s", m_file.c_str(), step->line,
                                       f->message.c_str());
                return f;
            }
        }
        return std::nullopt;
    }
    Expected<Result> Run(Session& s, Outcome& outcome) const override {
        for (const auto& step : m_steps) {
            Outcome stepOutcome;
            const auto start = Session::Clock::now();
            s.LimitTo(CommandLimit(s.Timeout(), s.Link().Rate()));
            Expected<Result> r = step->command->Run(s, stepOutcome);
            StepRecord record{step->line,
                              step->text,
                              EXIT_OK,
                              {},
                              std::chrono::duration<double>(Session::Clock::now() - start).count()};
            TakeFacts(outcome, stepOutcome);
            if (auto* failure = std::get_if<Failure>(&r)) {
                record.exitCode = failure->exitCode;
                record.message = failure->message;
                outcome.steps.push_back(record);
                Failure f = *failure;
                f.message = StrFormat("line %u (%s): %s", step->line, step->text.c_str(),
                                      failure->message.c_str());
                return f;
            }
            outcome.steps.push_back(record);
            s.Out().Result(s.Port(), std::get<Result>(r));
        }
        return BatchResult{m_steps.size()};
    }

  private:
    std::optional<Failure> ReadFile(std::string& text) const {
        auto fail = [&](const std::string& reason) {
            return Failure{EXIT_NO_INPUT, "cannot read the batch " + m_file + ": " + reason};
        };
        std::ifstream file;
        std::istream* in = &std::cin;
        if (m_file != "-") {
            struct stat st {};
            if (::stat(m_file.c_str(), &st) != 0)
                return fail(ErrnoText(errno));
            if (!S_ISREG(st.st_mode))
                return fail("it is not a regular file");
            file.open(m_file, std::ios::binary);
            if (!file)
                return fail(ErrnoText(errno));
            in = &file;
        }
        text.assign(kMaxBatchBytes + 1, '\0');
        in->read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in->gcount()));
        if (in->bad())
            return fail("a read failed");
        if (text.size() > kMaxBatchBytes)
            return fail(StrFormat("longer than %zu bytes", kMaxBatchBytes));
        if (text.find('\0') != std::string::npos)
            return fail("it holds a NUL byte: not a text file");
        return std::nullopt;
    }

    // The step's command, its options parsed and checked; why not, when they are not right.
    static std::optional<std::string> ParseStep(Step& step, std::vector<std::string> words) {
        step.app = std::make_unique<CLI::App>("", "k4ctl");
        step.app->require_subcommand(1);
        step.commands = MakeCommands();
        std::vector<CLI::App*> subcommands;
        for (const auto& c : step.commands) subcommands.push_back(c->Add(*step.app));
        std::reverse(words.begin(), words.end());  // as CLI11 takes them
        try {
            step.app->parse(words);
        } catch (const CLI::ParseError& e) {
            return std::string(e.what()) + " (options of the whole run go on k4ctl's own line)";
        }
        for (size_t i = 0; i < step.commands.size(); ++i)
            if (subcommands[i]->parsed())
                step.command = dynamic_cast<PortCommand*>(step.commands[i].get());
        const std::string name = step.app->get_subcommands().at(0)->get_name();
        if (!step.command || name == "batch")
            return name + " cannot be a step of a batch";
        PrinterOptions printer;
        step.command->SetUpPrinter(printer);
        if (printer.out != stdout)
            return name + " would write to standard output, which a batch keeps for results";
        if (std::optional<Failure> f = step.command->CheckOptions())
            return f->message;
        return std::nullopt;
    }

    // What the report records of a step goes into the run's outcome.
    static void TakeFacts(Outcome& run, const Outcome& step) {
        run.bytes += step.bytes;
        run.resent += step.resent;
        if (step.file)
            run.file = step.file;
        if (step.verify != VerifyOutcome::None)
            run.verify = step.verify;
        if (!step.checkWarning.empty())
            run.warnings.push_back(step.checkWarning);
        if (step.versionBefore && !run.versionBefore)
            run.versionBefore = step.versionBefore;
        if (step.versionAfter)
            run.versionAfter = step.versionAfter;
        run.warnings.insert(run.warnings.end(), step.warnings.begin(), step.warnings.end());
    }

    std::string m_file;
    std::vector<std::unique_ptr<Step>> m_steps;
};

}  // namespace

std::unique_ptr<Command> MakeBatchCommand() {
    return std::make_unique<BatchCommand>();
}

}  // namespace k4::ctl
