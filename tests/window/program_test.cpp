// The k4tool program as a user starts it: its options, and the first run on a machine whose
// first serial port is not the module.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "k4_version.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/window/program_run.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests the built k4tool binary from outside, by its exit status, its two output streams and what
// reaches its serial lines. RunK4tool starts the child, lets an optional callback act on the same
// thread, then collects output until the child ends or is killed, and hands back a ProgramRun. The
// option tests need nothing more. The fixture adds a temporary runtime directory whose COM1 and
// COM2 are links to pseudo-terminals, so a test can see which line was opened.
struct ProgramRun {
    int status = -1;  // exit status; -1 when it did not end in time
    std::string out, err;
};

// Starts build/console/k4tool with args and extra environment; `during` runs while it runs.
ProgramRun RunK4tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     const std::function<void()>& during = nullptr) {
    const test::ChildProcess c = test::SpawnChild(K4_BINARY_DIR "/console/k4tool", args, env,
                                                  test::kPipeOut | test::kPipeErr);
    ProgramRun r;
    // A failed start leaves status at -1 and both strings empty; the callback is not run.
    if (c.pid < 0)
        return r;
    const pid_t pid = c.pid;
    // Nothing reads the pipes until the callback returns, so it must end by itself. The 30 seconds
    // below start only afterwards.
    if (during)
        during();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        pollfd p[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
        // The 50 ms limit lets a silent child still be checked for its end and against the
        // deadline.
        poll(p, 2, 50);
        char buf[4096];
        ssize_t n;
        // A hangup also sets revents; read then returns 0 and nothing is appended.
        if (p[0].revents && (n = read(c.out, buf, sizeof buf)) > 0)
            r.out.append(buf, static_cast<size_t>(n));
        if (p[1].revents && (n = read(c.err, buf, sizeof buf)) > 0)
            r.err.append(buf, static_cast<size_t>(n));
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // The child may have written more between the last read and its exit, and a turn takes
            // at most 4096 bytes per stream, so the rest is read up to end of file.
            while ((n = read(c.out, buf, sizeof buf)) > 0)
                r.out.append(buf, static_cast<size_t>(n));
            while ((n = read(c.err, buf, sizeof buf)) > 0)
                r.err.append(buf, static_cast<size_t>(n));
            // An exit with 64 gives 64; death by signal 9 gives 137.
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Waits without WNOHANG so the killed child is reaped; status keeps its -1.
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "k4tool did not end";
            break;
        }
    }
    close(c.out);
    close(c.err);
    return r;
}

TEST(Program, HelpAndVersionAsALinuxUserExpects) {
    const ProgramRun help =
        RunK4tool({"--help"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: k4tool [OPTION]...\n")) << help.out;
    // The newline and indent tie an option to the start of its line, and the trailing space to its
    // full name.
    for (const char* option : {"\n      --port=COM<n> ", "\n      --list-ports ", "\n      --help ",
                               "\n      --version "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");

    const ProgramRun version =
        RunK4tool({"--version"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "k4tool " K4_VERSION "\n");
    // Pins the number itself, so a new K4_VERSION needs this line changed too.
    EXPECT_EQ(std::string(K4_VERSION), "1.0.0");
}

TEST(Program, WrongOptionsAreUsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--port"}, "option '--port' needs a port"},
        {{"--port", "ttyUSB0"}, "a port is named COM<n>"},
        {{"--port=COM0"}, "a port is named COM<n>"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = RunK4tool(c.args, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(r.status, 64) << c.args[0];
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'k4tool --help'"), std::string::npos) << r.err;
    }
}

// A fresh machine: its own UART is COM1, the module (here a pseudo-terminal the test answers
// for) is COM2. `k4tool --port COM2` opens the module, not the UART; an unknown port is said
// and the first entry stays.
class FirstRunTest : public ::testing::Test {
  protected:
    QTemporaryDir runtime;
    Pty uart, module;
    std::string shot;

    void SetUp() override {
        // A fatal check, so no directories or links are made when there is no temporary directory.
        ASSERT_TRUE(runtime.isValid());
        const fs::path ports = fs::path(runtime.path().toStdString()) / "k4tool" / "ports";
        fs::create_directories(ports);
        fs::create_symlink(uart.path, ports / "COM1");
        fs::create_symlink(module.path, ports / "COM2");
        shot = runtime.path().toStdString() + "/shot.png";
    }
    // K4TOOL_SCREENSHOT_OPEN must stay last: the unknown-port test removes it with pop_back().
    std::vector<std::string> Env() const {
        return {"XDG_RUNTIME_DIR=" + runtime.path().toStdString(), "QT_QPA_PLATFORM=offscreen",
                "K4TOOL_SCREENSHOT=" + shot, "K4TOOL_SCREENSHOT_OPEN=1"};
    }
    // Answers the user-count query on the module's line.
    std::function<void()> Module(std::string& asked) {
        // Holds the caller's string by reference, so that string must outlive the run.
        return [this, &asked] {
            const auto deadline = std::chrono::steady_clock::now() + 15s;
            // The query may arrive in pieces and is gathered to 8 bytes. On timeout no answer is
            // sent, and the short string fails the caller's comparison.
            while (asked.size() < 8 && std::chrono::steady_clock::now() < deadline) {
                pollfd p{module.master, POLLIN, 0};
                poll(&p, 1, 50);
                asked += module.ReadAvailableText();
            }
            if (asked.size() >= 8)
                (void)!write(module.master, "\xF5\x09\x00\x02\x00\x00\x0B\xF5", 8);
        };
    }
};

TEST_F(FirstRunTest, ThePortGivenIsTheOneOpened) {
    std::string asked;
    const ProgramRun r = RunK4tool({"--port", "COM2"}, Env(), Module(asked));
    EXPECT_EQ(r.status, 0) << r.err;
    // The length is given because the query holds zero bytes; without it the string would end
    // after two.
    EXPECT_EQ(asked, std::string("\xF5\x09\x00\x00\x00\x00\x09\xF5", 8));
    EXPECT_EQ(uart.ReadAvailableText(), "");
    EXPECT_TRUE(fs::exists(shot));
}

TEST_F(FirstRunTest, AnUnknownPortIsSaidAndTheFirstEntryStays) {
    std::vector<std::string> env = Env();
    env.pop_back();  // the window only: no "Open"
    const ProgramRun r = RunK4tool({"--port=com9"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // The port was given as com9 and is reported in capitals.
    EXPECT_TRUE(
        r.err.starts_with("k4tool: COM9 (--port) is not a port of this machine; the "
                          "list has COM1, COM2"))
        << r.err;
    EXPECT_NE(r.err.find(", and COM1 stays selected.\n"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(shot));
}

// The window's picture of itself is written as every output is: in a shared sticky folder, a
// link of another account (here a uid nobody has) is not followed, and the program says which
// rule refused it and ends with status 1; what the link points at keeps what it held.
TEST_F(FirstRunTest, TheWindowsPictureKeepsTheSharedFolderRule) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a link to another account needs root";
    TempDir shared{"k4shared"};
    ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
    const std::string victim = runtime.path().toStdString() + "/victim";
    std::ofstream(victim) << "keep";
    const std::string link = shared.Path() + "/shot.png";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 4242424, 4242424), 0);
    std::vector<std::string> env = Env();
    env.pop_back();  // the window only: no "Open"
    env[2] = "K4TOOL_SCREENSHOT=" + link;
    const ProgramRun r = RunK4tool({}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("k4tool: could not write " + link + ": " + link +
                         " is a link of uid 4242424 in the shared folder " + shared.Path() +
                         ": not followed"),
              std::string::npos)
        << r.err;
    std::ifstream in(victim);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "keep");
}

}  // namespace
}  // namespace k4::test
