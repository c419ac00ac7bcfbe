// enroll-config: sends the six enrollment parameters, by the entries of the enrollment
// dialog's lists.
#include <CLI/CLI.hpp>
#include <array>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "protocol/command_frames.h"

namespace k4::ctl {

namespace {

// One row for each list of the dialog, in the order sent; a row holds the three numbers its frame
// is built from.
struct EnrollConfigResult {
    std::array<std::array<int, 3>, 6> rows{};
};

std::string ResultText(const EnrollConfigResult& r) {
    std::string s = "enrollment parameters set:";
    for (const auto& row : r.rows) s += StrFormat(" [%d %d %d]", row[0], row[1], row[2]);
    return s + "\n";
}

nlohmann::json ResultJson(const EnrollConfigResult& r) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : r.rows) rows.push_back({row[0], row[1], row[2]});
    return {{"command", "enroll-config"}, {"rows", rows}};
}

// The six lists of the enrollment dialog, by the texts of their entries.
Expected<Result> RunEnrollConfig(Session& s, const EnrollParamSelections& selections) {
    int rows[6][3] = {};
    RowsFromSelections(selections, rows);
    EnrollConfigResult r;
    // Each row waits for its answer, and the rows go out no closer than the window sends them.
    // The first refusal ends it: the later rows are not sent.
    Session::Clock::time_point next = Session::Clock::now();
    // Counts the rows handed to Transact. The guard's text reads it by reference, so it shows the
    // count at the moment the text is made.
    int sent = 0;
    const Session::StopStateGuard stopState(s, [&] {
        return StrFormat(
            "interrupted after %d of 6 enrollment parameters were sent: send them "
            "again",
            sent);
    });
    for (int i = 0; i < 6; ++i) {
        r.rows[i] = {rows[i][0], rows[i][1], rows[i][2]};
        // next starts as the current time, so the first row has nothing to wait for. A failure
        // from Pause ends the command with this row and the later ones unsent.
        if (auto f = s.Pause(next))
            return *f;
        // Measured from before the send, not from the answer: time spent waiting for the reply
        // counts towards the delay, and a slow answer leaves no further pause.
        next = Session::Clock::now() + std::chrono::milliseconds(ENROLL_STEP_DELAY);
        // Raised before the exchange, so a stop while row 3 awaits its answer reports 3 of 6, not
        // 2.
        sent = i + 1;  // Transact sends it first
        K4_TAKE_REPLY(reply, s.Transact(EnrollParamFrame(rows[i])));
        if (const Meaning m = MeaningOf(reply.header); !m.Ok()) {
            Failure f = RefusedBy(StrFormat("enrollment parameters, row %d of 6", i + 1), m);
            f.message += ": 3F instruction not supported";
            return f;
        }
    }
    return r;
}

class EnrollConfigCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        // The positions 1 and 3 used here, and the order in CheckOptions, must match the lists of
        // EnrollParamChoices.
        const auto& lists = EnrollParamChoices();
        auto* cmd = app.add_subcommand("enroll-config", "Send the six enrollment parameters");
        cmd->add_option("--mode", m_mode, "NCNR or 1CNR (default 1CNR)")
            ->check(CLI::IsMember({"NCNR", "1CNR"}));
        cmd->add_option("--homology", m_homology, "Homology check level 0 to 5 (default 4)")
            ->check(CLI::IsMember(EntryNames(lists[1].entries)));
        // The bare digit is accepted here; Pick later finds the entry that starts with it.
        cmd->add_option("--hand-detect", m_hand, "Raise-hand detection 0 or 1 (default 0)")
            ->check(CLI::IsMember({"0", "1"}));
        cmd->add_option("--capture-times", m_times, "Capture times 3 to 20 (default 3)")
            ->check(CLI::IsMember(lists[3].entries));
        cmd->add_option("--self-learn", m_selfLearn,
                        "0 self-learn after return, 1 return after self-learn, none (default 0)")
            ->check(CLI::IsMember({"0", "1", "none"}));
        cmd->add_option("--after-capture", m_after,
                        "0 comparison directly, 1 comparison after capture, none (default 0)")
            ->check(CLI::IsMember({"0", "1", "none"}));
        return cmd;
    }
    std::optional<Failure> CheckOptions() override {
        // The order is that of the lists, 0 to 5. Three options go through Pick because their
        // values are short forms of the entries; the others are passed on as given.
        m_selections = {m_mode,  m_homology,           Pick(2, m_hand),
                        m_times, Pick(4, m_selfLearn), Pick(5, m_after)};
        return std::nullopt;
    }
    Expected<Result> Run(Session& s, Outcome&) const override {
        return RunEnrollConfig(s, m_selections);
    }

  private:
    // The entry of a list that an option's value names: "0" is "0 self-learn after return".
    static std::string Pick(int list, const std::string& value) {
        const auto& entries = EnrollParamChoices()[static_cast<size_t>(list)].entries;
        if (value == "none")
            return std::string(kNoChoice);
        // The added space keeps a short value from matching a longer number: "0" fits "0
        // self-learn after return", but would not fit an entry that begins with "01".
        for (const std::string& e : entries)
            if (e == value || e.rfind(value + " ", 0) == 0)
                return e;
        return std::string();
    }

    // The defaults are written as option values, so CheckOptions turns them into entries the same
    // way as typed ones.
    std::string m_mode = "1CNR", m_homology = "4", m_hand = "0", m_times = "3", m_selfLearn = "0",
                m_after = "0";
    EnrollParamSelections m_selections;
};

}  // namespace

std::unique_ptr<Command> MakeEnrollConfigCommand() {
    return std::make_unique<EnrollConfigCommand>();
}

}  // namespace k4::ctl
