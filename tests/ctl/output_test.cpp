// What a script reads from k4ctl: every result and error names its port, a JSON error is also
// said on stderr, -q keeps the results, a closed stdout leaves the rest to stderr, and the
// documented recipes do what their comments say.
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <regex>

#include "tests/ctl/ctl_fixture.h"
#include "tests/support/child_process.h"

namespace k4::test {
namespace {

using namespace std::chrono_literals;

class OutputTest : public CtlTest {};

// Reads the descriptor to its end.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// The lines of a block of text that start with four spaces, from the line equal to first on,
// without the indentation, up to the first line that is not indented.
std::string IndentedBlock(const std::string& text, const std::string& first) {
    const size_t at = text.find("\n    " + first + "\n");
    if (at == std::string::npos)
        return {};
    std::istringstream in(text.substr(at + 1));
    std::string block;
    for (std::string line; std::getline(in, line) && line.rfind("    ", 0) == 0;)
        block += line.substr(4) + "\n";
    return block;
}

TEST_F(OutputTest, EveryResultAndErrorNamesItsPortAlsoOnOnePort) {
    StartSim(41);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit;
        const char* out;  // the text on stdout, or in JSON the port of each line
        const char* err;
    };
    const std::vector<Case> cases = {
        {"a result", {"--port", "COM41", "count"}, 0, "COM41: users: 2\n", ""},
        {"-q keeps the result", {"-q", "--port", "COM41", "count"}, 0, "COM41: users: 2\n", ""},
        {"an error", {"--port", "COM99", "count"}, 69, "", "k4ctl: COM99: "},
        {"one port of --ports all", {"--ports", "all", "count"}, 0, "COM41: users: 2\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CtlRun run = Run(c.args);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        if (c.exit == 0) {
            EXPECT_EQ(run.out, c.out);
        }
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;

        std::vector<std::string> json = c.args;
        json.insert(json.begin(), "--json");
        const CtlRun lines = Run(json);
        ASSERT_FALSE(lines.Lines().empty()) << lines.out;
        for (const nlohmann::json& j : lines.Lines()) {
            if (j.value("type", "") != "summary") {
                EXPECT_EQ(j.value("port", ""), c.exit == 0 ? "COM41" : "COM99") << j.dump();
            }
        }
    }
}

// `k4ctl --json ... | jq ...` shows the operator a failure all the same.
TEST_F(OutputTest, AJsonErrorIsAlsoOneLineOnStderr) {
    SimPtyOptions opt;
    opt.finger = SimFinger{SimFinger::Unknown, 99};
    StartSim(41, opt);
    const CtlRun run = Run({"--json", "--port", "COM41", "match"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.Error()["port"], "COM41");
    EXPECT_EQ(run.err, "k4ctl: COM41: " + run.Error()["message"].get<std::string>() + "\n");
}

// `k4ctl ... | head -1` on a tray: the reader takes one line and goes; the stop state of each
// port and the summary, which had nowhere else to go, are on stderr.
TEST_F(OutputTest, WhatIsLeftToSayAfterStdoutClosedGoesToStderr) {
    SimPtyOptions paced;
    paced.pace = true;
    StartSim(41, paced);
    StartSim(42, paced);
    const auto file = dir / "prog.bin";
    WriteBytes(file, Pattern(60000));
    ChildProcess child = SpawnChild(std::string(K4_BINARY_DIR) + "/ctl/k4ctl",
                                    {"--ports", "COM41,COM42", "--json", "download", file.string()},
                                    {}, kPipeOut | kPipeErr);
    ASSERT_GT(child.pid, 0);
    std::string first;
    char c = 0;
    while (read(child.out, &c, 1) == 1 && c != '\n') first += c;
    EXPECT_NE(first.find("\"progress\""), std::string::npos) << first;
    close(child.out);
    const std::string err = ReadAll(child.err);
    close(child.err);
    EXPECT_EQ(WaitChildExit(child.pid, 30s), 128 + SIGPIPE) << err;
    for (const char* port : {"COM41", "COM42"})
        EXPECT_NE(err.find(std::string("k4ctl: ") + port + ": stopped by SIGPIPE"),
                  std::string::npos)
            << err;
    EXPECT_NE(err.find("\"type\":\"summary\""), std::string::npos) << err;
}

// image and features check their file before the finger is asked for.
TEST_F(OutputTest, TheOutputFileIsCheckedBeforeTheFinger) {
    StartSim(41);
    for (const char* command : {"image", "features"}) {
        SCOPED_TRACE(command);
        const auto file = dir / "no-such-folder" / "out";
        const CtlRun run = Run({"--port", "COM41", command, "-o", file.string()});
        EXPECT_EQ(run.exit, 73);
        EXPECT_EQ(run.err, "k4ctl: cannot write " + file.string() + ": the folder " +
                               file.parent_path().string() + ": No such file or directory\n");
    }
}

// The README's tray script, run as it stands on a tray where one module refuses the file.
TEST_F(OutputTest, TheTrayRecipeFailsWhenAModuleFails) {
    const std::string readme = ReadText(std::string(K4_SOURCE_DIR) + "/README.md");
    const std::string recipe = IndentedBlock(readme, "#!/bin/sh");
    ASSERT_NE(recipe.find("exit status 0 only when every module is good"), std::string::npos)
        << recipe;
    // The manual shows the same commands.
    std::string manual = ReadText(std::string(K4_SOURCE_DIR) + "/docs/man/k4ctl.1");
    manual = std::regex_replace(manual, std::regex(R"(\\-)"), "-");
    manual = std::regex_replace(manual, std::regex(R"(\\\(aq)"), "'");
    for (const std::string& line : {std::string("set -e\n"), recipe.substr(recipe.find("k4ctl"))})
        EXPECT_NE(manual.find(line), std::string::npos) << line;

    WriteBytes(dir / "firmware.bin", Pattern(3000));
    WriteBytes(dir / "recipe.sh", std::vector<uint8_t>(recipe.begin(), recipe.end()));
    auto runRecipe = [&] {
        const std::string command = "cd '" + dir.Path() + "' && PATH='" +
                                    std::string(K4_BINARY_DIR) +
                                    "/ctl':\"$PATH\" sh recipe.sh >recipe.out 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    StartSim(41);
    StartSim(42);
    EXPECT_EQ(runRecipe(), 0) << ReadText(dir / "recipe.out");
    EXPECT_NE(ReadText(dir / "recipe.out").find("{\"port\":\"COM42\",\"users\":2}"),
              std::string::npos)
        << ReadText(dir / "recipe.out");

    // A module that cannot verify is flashed but not known to be good.
    SimPtyOptions unverified;
    unverified.module.verifySupported = false;
    StartSim(43, unverified);
    EXPECT_EQ(runRecipe(), 80) << ReadText(dir / "recipe.out");
    sims.pop_back();

    SimPtyOptions bad;
    bad.module.maxDownload = 1200;  // refuses the file
    StartSim(43, bad);
    EXPECT_EQ(runRecipe(), 65) << ReadText(dir / "recipe.out");
    EXPECT_NE(
        ReadText(dir / "flash.xml").find("<testsuites name=\"k4ctl\" tests=\"3\" failures=\"1\""),
        std::string::npos)
        << ReadText(dir / "flash.xml");
}

// The manual's example of a finger nobody enrolled names the status match ends with.
TEST_F(OutputTest, TheManualsMatchExampleNamesItsExitStatus) {
    const std::string manual = ReadText(std::string(K4_SOURCE_DIR) + "/docs/man/k4ctl.1");
    std::smatch said;
    ASSERT_TRUE(std::regex_search(
        manual, said, std::regex(R"(finger unknown\nk4ctl .*match +# exit status (\d+))")))
        << "the example is gone";
    SimPtyOptions opt;
    opt.finger = SimFinger{SimFinger::Unknown, 99};
    StartSim(41, opt);
    EXPECT_EQ(Run({"--port", "COM41", "match"}).exit, std::stoi(said[1]));
}

// --trace-dir: a trace file a port, named after the port and the run's start, each holding
// only its port's traffic.
TEST_F(OutputTest, TraceDirHoldsAFileForEachPort) {
    StartSim(41);
    StartSim(42);
    const auto traces = dir / "traces";
    std::filesystem::create_directories(traces);
    const CtlRun run = Run({"--ports", "COM41,COM42", "--trace-dir", traces.string(), "count"});
    ASSERT_EQ(run.exit, 0) << run.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(traces))
        files[entry.path().filename().string()] = ReadText(entry.path());
    ASSERT_EQ(files.size(), 2u);
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(COM4[12]-\d{8}T\d{6}Z\.trace)")));
        const std::string port = name.substr(0, 5), other = port == "COM41" ? "COM42" : "COM41";
        EXPECT_NE(text.find(" " + port + " > "), std::string::npos) << text;
        EXPECT_NE(text.find(" " + port + " < "), std::string::npos) << text;
        EXPECT_EQ(text.find(other), std::string::npos) << text;
    }
    EXPECT_EQ(Run({"--port", "COM41", "--trace-dir", (dir / "none").string(), "count"}).exit, 73);
    EXPECT_EQ(Run({"--port", "COM41", "--trace", (dir / "t").string(), "--trace-dir",
                   traces.string(), "count"})
                  .exit,
              64);
}

}  // namespace
}  // namespace k4::test
