// batch FILE: the steps of a file on each port opened once, in order; the first failing step
// ends the port's run; the whole file is checked before any port is opened.
#include "tests/ctl/ctl_fixture.h"
#include "tests/support/child_process.h"

namespace k4::test {
namespace {

// Runs k4ctl's batch command as a child process against simulated modules and compares its output,
// exit status and report with the steps it was given. Steps() writes a step list into the test's
// folder and returns the path for the command line. The simulator is started before k4ctl runs,
// because k4ctl reaches the module through the COM link made at that point. After a run that must
// stop early, a separate count shows whether later steps reached the module.
class BatchTest : public CtlTest {
  protected:
    std::string Steps(const std::string& text) {
        // The running number gives each call its own file (steps1, steps2), so the cases of a
        // table do not overwrite one another.
        const auto path = dir / ("steps" + std::to_string(++m_files));
        WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        return path.string();
    }
    unsigned m_files = 0;
};

TEST_F(BatchTest, StepsRunInOrderOnOnePort) {
    StartSim(41);
    const auto report = dir / "run.json";
    // Six lines but four steps: the comment and the empty line do not count, and the quotes keep
    // the path with a space in one argument.
    const std::string steps = Steps(
        "# count, take user 2 away, count again\n"
        "\n"
        "count\n"
        "  delete --id 2   # the second user\n"
        "features --id 1 -o \"" +
        (dir / "user 1.fea").string() +
        "\"\n"
        "count\n");
    const CtlRun run =
        Run({"--port", "COM41", "--timeout", "1", "--report", report.string(), "batch", steps});
    ASSERT_EQ(run.exit, 0) << run.err;
    // The features step prints a path in the temporary folder, so the text is compared only up to
    // "wrote"; the last "COM41: " already belongs to that line.
    EXPECT_EQ(run.out.substr(0, run.out.find("wrote")),
              "COM41: users: 2\nCOM41: deleted user 2\nCOM41: ");
    EXPECT_NE(run.out.find("COM41: users: 1\nCOM41: batch: 4 steps done\n"), std::string::npos)
        << run.out;
    EXPECT_FALSE(ReadBytes(dir / "user 1.fea").empty());
    const json record = json::parse(ReadText(report))["ports"][0];
    ASSERT_EQ(record["steps"].size(), 4u) << record.dump();
    EXPECT_EQ(record["steps"][1]["line"], 4);
    EXPECT_EQ(record["steps"][1]["step"], "delete --id 2   # the second user");
    EXPECT_EQ(record["steps"][3]["exit"], 0);
}

// The first failing step ends the port's run with its status; the rest is not run.
TEST_F(BatchTest, TheFirstFailingStepEndsThePortsRun) {
    StartSim(41);
    const auto report = dir / "run.json";
    const CtlRun run = Run({"--port", "COM41", "--report", report.string(), "batch",
                            Steps("count\ndelete --id 77\ndelete --all\n")});
    EXPECT_EQ(run.exit, 65) << run.err;
    EXPECT_EQ(run.out, "COM41: users: 2\n");
    EXPECT_NE(run.err.find("k4ctl: COM41: line 2 (delete --id 77): "), std::string::npos)
        << run.err;
    const json steps = json::parse(ReadText(report))["ports"][0]["steps"];
    // The failing step has an entry of its own, but the delete --all behind it has none.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1]["exit"], 65);
    EXPECT_EQ(Run({"--port", "COM41", "count"}).out, "COM41: users: 2\n");
}

// A mistake anywhere in the file is found before the first step runs.
TEST_F(BatchTest, TheWholeFileIsCheckedBeforeAnyPortIsOpened) {
    StartSim(41);
    struct Case {
        const char* steps;
        int exit;
        const char* said;
    };
    // Each file with steps begins with delete --all, so a step run too early would empty the
    // module and change the count after the loop. The missing download file ends with 66, the
    // other mistakes with 64.
    const std::vector<Case> cases = {
        {"delete --all\n\ncount --bogus\n", 64, "line 3: "},
        {"delete --all\nmatch --id 1 'unclosed\n", 64, "line 2: the quote ' is not closed"},
        {"delete --all\nports\n", 64, "line 2: ports cannot be a step"},
        {"delete --all\nimage -o -\n", 64, "line 2: image would write to standard output"},
        {"delete --all\n--port COM42 count\n", 64, "line 2: "},
        {"delete --all\ndownload /no/such.bin\n", 66, "line 2: cannot download /no/such.bin"},
        {"# nothing\n", 64, "no steps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const CtlRun run = Run({"--port", "COM41", "batch", Steps(c.steps)});
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(Run({"--port", "COM41", "count"}).out, "COM41: users: 2\n");
}

// Every port of --ports runs the whole list; the steps come from stdin with -.
TEST_F(BatchTest, EveryPortRunsTheWholeListFromStdin) {
    StartSim(41);
    StartSim(42);
    ChildProcess child =
        SpawnChild(std::string(K4_BINARY_DIR) + "/ctl/k4ctl",
                   {"--ports", "COM41,COM42", "--json", "batch", "-"}, {}, kPipeIn | kPipeOut);
    ASSERT_GT(child.pid, 0);
    const std::string steps = "count\ninfo\n";
    ASSERT_EQ(write(child.in, steps.data(), steps.size()), static_cast<ssize_t>(steps.size()));
    // Closing the write end gives k4ctl the end of its input; the step list has no other end mark.
    close(child.in);
    CtlRun run;
    char buffer[4096];
    // The output is read to its end before the wait for the exit, since a child blocked on a full
    // pipe would never end.
    for (ssize_t n; (n = read(child.out, buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<size_t>(n));
    close(child.out);
    EXPECT_EQ(WaitChildExit(child.pid, std::chrono::seconds(30)), 0) << run.out;
    std::map<std::string, std::vector<std::string>> commands;
    // Lines of the two ports may mix on stdout, so they are grouped by port; within a port the
    // order stays, with batch's own result after its steps.
    for (const json& r : run.OfType("result"))
        commands[r["port"]].push_back(r.value("command", ""));
    for (const char* port : {"COM41", "COM42"})
        EXPECT_EQ(commands[port], (std::vector<std::string>{"count", "info", "batch"})) << run.out;
}

}  // namespace
}  // namespace k4::test
