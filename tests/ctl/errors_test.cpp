// How k4ctl ends when something goes wrong: each case has its own exit status and says why.
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "download/bin_image.h"
#include "serial/internal/port_handle.h"
#include "tests/ctl/ctl_fixture.h"
#include "tests/ctl/scripted_module.h"
#include "tests/support/fake_host.h"
#include "tests/support/pty.h"

namespace k4::test {
namespace {

constexpr unsigned kCom = 41;
const std::string kPort = "COM41";

// Every usage error says what is wrong in one line with the program's name on stderr, and with
// --json as one error line on stdout as well.
TEST_F(CtlTest, UsageErrors) {
    SimOnPty& sim = StartSim(kCom);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--port", kPort, "delete"}, "delete: give --id N or --all"},
        {{"--port", kPort, "led", "--start", "R", "--period", "1s"}, "led: give --start, --end"},
        {{"--port", kPort, "bogus"}, "unknown subcommand 'bogus'"},
        {{"--port", kPort, "frobnicate", "count"}, "unknown subcommand 'frobnicate'"},
        {{"count"}, "no port given"},
        {{"--port", "COM41", "--port", "COM42", "enroll", "--id", "1"}, "takes one port"},
        {{"--port", kPort, "download", "x.bin", "--addr", "12"}, "--addr: Please input"},
        {{"--port", kPort, "baud", "921600"}, "921600"},
        {{"--port", "tty0", "count"}, "'tty0' is neither COM<n>, a /dev path nor serial:<number>"},
        {{"--port", kPort, "--timeout", "0", "count"},
         "--timeout: 0 is out of range: give seconds from 0.01 to 3600"},
        {{"--port", kPort, "--retry-delay", "-1", "count"},
         "--retry-delay: -1 is out of range: give seconds from 0 to 3600"},
        {{"--port", kPort, "--port", kPort, "count"}, "port COM41 is given twice"},
        {{"--port", kPort, "--ports", sim.DevicePath(), "count"},
         "COM41 and " + sim.DevicePath() + " are the same port"},
        {{"--port", kPort, "led", "--stop", "--start", "R"}, "--start excludes --stop"},
        {{"--port", kPort, "download", "x.bin", "--no-verify", "--require-verify"},
         "--no-verify excludes --require-verify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const CtlRun run = Run(c.args);
        EXPECT_EQ(run.exit, 64) << run.out << run.err;
        EXPECT_EQ(run.err.rfind("k4ctl: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_LT(run.err.size(), 200u) << run.err;
        EXPECT_EQ(run.out, "");

        std::vector<std::string> json = {"--json"};
        json.insert(json.end(), c.args.begin(), c.args.end());
        const CtlRun jsonRun = Run(json);
        EXPECT_EQ(jsonRun.exit, 64);
        const auto lines = jsonRun.Lines();
        ASSERT_EQ(lines.size(), 1u) << jsonRun.out << jsonRun.err;
        EXPECT_EQ(lines[0]["type"], "error");
        EXPECT_EQ(lines[0]["exit"], 64);
        EXPECT_NE(lines[0].value("message", "").find(c.says), std::string::npos) << jsonRun.out;
    }
    // Nothing was sent to the module named twice.
    EXPECT_EQ(sim.Call([](K4Module& m) { return m.FramesReceived(); }), 0u);
}

TEST_F(CtlTest, PortsThatCannotBeOpened) {
    SimOnPty& sim = StartSim(kCom);
    const CtlRun missing = Run({"--port", "COM999", "--json", "count"});
    EXPECT_EQ(missing.exit, 69);
    EXPECT_EQ(missing.Error()["exit"], 69);
    const CtlRun noDevice = Run({"--port", "/dev/k4-no-such-tty", "count"});
    EXPECT_EQ(noDevice.exit, 69);

    // Held by this process: busy, and the holder is named.
    auto held = PortHandle::OpenExclusive(sim.DevicePath());
    ASSERT_TRUE(held);
    const CtlRun busy = Run({"--port", kPort, "count"});
    EXPECT_EQ(busy.exit, 75);
    EXPECT_NE(busy.err.find("busy, held by"), std::string::npos) << busy.err;
    EXPECT_NE(busy.err.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos)
        << busy.err;
    held.reset();
    EXPECT_EQ(Run({"--port", kPort, "count"}).exit, 0);
}

// A device this user may not open ends with its own status (root's way past the device's mode
// is taken from k4ctl).
TEST_F(CtlTest, APortThisUserMayNotOpen) {
    Pty pty;
    ASSERT_EQ(chmod(pty.path.c_str(), 0), 0);
    const CtlRun run =
        CtlProcess(dir, {"--port", pty.path, "--json", "count"}, WithFileModesApplied).Wait();
    ASSERT_NE(run.exit, 126) << "could not give up root's way past the file's mode";
    EXPECT_EQ(run.exit, 77) << run.out << run.err;
    EXPECT_EQ(run.Error()["exit"], 77);
    // The window's advice: here the device's mode lets no group use it, so its owner is named.
    const std::string message = run.Error()["message"];
    EXPECT_NE(message.find("permission denied"), std::string::npos) << message;
    EXPECT_NE(message.find(". It belongs to "), std::string::npos) << message;
    EXPECT_NE(message.find(", mode 0000."), std::string::npos) << message;
}

TEST_F(CtlTest, SilentModuleAndHangUpEndWithinTheTimeOut) {
    // A terminal nobody answers on.
    Pty pty;
    const auto start = std::chrono::steady_clock::now();
    const CtlRun silent = Run({"--port", pty.path, "--timeout", "0.3", "--json", "info"});
    EXPECT_EQ(silent.exit, 76);
    EXPECT_NE(silent.Error()["message"].get<std::string>().find("did not answer within 0.3 s"),
              std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    SimOnPty& sim = StartSim(kCom);
    sim.InjectFault(SimFault::HangUp);
    const CtlRun hung = Run({"--port", kPort, "--timeout", "5", "count"});
    EXPECT_EQ(hung.exit, 74);
    EXPECT_NE(hung.err.find("hung up"), std::string::npos) << hung.err;
}

// A module that takes the new rate and then does not answer at it: the time-out says which rate
// to try with --baud.
TEST_F(CtlTest, ATimeOutAfterABaudChangePointsAtTheBaudOption) {
    ScriptedModule module({{8, Reply(CMD_SET_BAUD, 0, 4, 0)}});  // 57600, then silence
    const CtlRun run = Run({"--port", module.pty.path, "--timeout", "0.5", "baud", "57600"});
    EXPECT_EQ(run.exit, 76) << run.err;
    EXPECT_NE(run.err.find("did not answer within 0.5 s"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("after the change to 57600 baud; the module may still be at 115200 "
                           "baud: give the rate it answers at with --baud (--baud 115200 or "
                           "--baud 57600), or let k4ctl find it with --baud auto"),
              std::string::npos)
        << run.err;
}

// The tail of a reply cut off earlier (its end mark) before the answer: k4ctl starts over from
// the answer's start mark among the bytes it took as a header and still reads the count.
TEST_F(CtlTest, AStrayTailBeforeTheReplyIsSkipped) {
    Pty pty;
    std::vector<uint8_t> command;
    std::thread module([&] {
        command = pty.Read(8);
        pty.Write(std::vector<uint8_t>{0x12, 0x34, 0xF5,  // stray tail
                                       0xF5, 0x09, 0x00, 0x05, 0x00, 0x00, 0x0C, 0xF5});  // 5 users
    });
    const CtlRun run = Run({"--port", pty.path, "--timeout", "2", "--json", "count"});
    module.join();
    EXPECT_EQ(command, (std::vector<uint8_t>{0xF5, 0x09, 0, 0, 0, 0, 0x09, 0xF5}));
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(run.Result()["users"], 5);
}

TEST_F(CtlTest, RefusalsNameTheResultCode) {
    SimOnPty& sim = StartSim(kCom);
    const auto file = dir / "p.bin";
    WriteBytes(file, Pattern(300));
    sim.ForceResult(RESULT_TOO_LONG);
    const CtlRun download = Run({"--port", kPort, "--json", "download", file.string()});
    EXPECT_EQ(download.exit, 65);
    EXPECT_EQ(download.Error()["result"], RESULT_TOO_LONG);
    EXPECT_EQ(download.Error()["result_name"], "RESULT_TOO_LONG");

    const CtlRun del = Run({"--port", kPort, "delete", "--id", "9"});
    EXPECT_EQ(del.exit, 65);
    EXPECT_NE(del.err.find("no such user (result 0x05, RESULT_NO_USER)"), std::string::npos)
        << del.err;

    ASSERT_TRUE(sim.Control("calibrate 133").ok);
    const CtlRun cal = Run({"--port", kPort, "calibrate"});
    EXPECT_EQ(cal.exit, 65);
    EXPECT_NE(cal.err.find("error code -123"), std::string::npos) << cal.err;

    sim.SetFinger(SimFinger::NoFinger());
    const CtlRun enroll =
        Run({"--port", kPort, "--json", "enroll", "--id", "30", "--mode", "1C3R"});
    EXPECT_EQ(enroll.exit, 65);
    EXPECT_EQ(enroll.Error()["result_name"], "RESULT_TIMEOUT");
    // No finger is the module's time-out, not "no user matches".
    for (const char* id : {"", "1"}) {
        SCOPED_TRACE(id);
        std::vector<std::string> args = {"--port", kPort, "--json", "match"};
        if (*id)
            args.insert(args.end(), {"--id", id});
        const CtlRun match = Run(args);
        EXPECT_EQ(match.exit, 65);
        EXPECT_EQ(match.Error()["result_name"], "RESULT_TIMEOUT");
        EXPECT_NE(match.Error()["message"].get<std::string>().find("no finger"), std::string::npos);
    }
}

TEST_F(CtlTest, FilesThatCannotBeReadOrWritten) {
    StartSim(kCom);
    const CtlRun in = Run({"--port", kPort, "download", (dir / "none.bin").string()});
    EXPECT_EQ(in.exit, 66);
    EXPECT_NE(in.err.find("none.bin"), std::string::npos);
    const CtlRun out = Run({"--port", kPort, "image", "-o", (dir / "no" / "such.bmp").string()});
    EXPECT_EQ(out.exit, 73);
    const CtlRun trace = Run({"--port", kPort, "--trace", (dir / "no" / "t").string(), "count"});
    EXPECT_EQ(trace.exit, 73);
}

// A module that takes the whole download and then reports a digest that is not the file's.
TEST_F(CtlTest, VerifyFailureIsReportedAndNoResetIsSent) {
    Pty pty;
    std::thread module([&] {
        using Bytes = std::vector<uint8_t>;
        if (pty.Read(8).size() != 8)
            return;
        pty.Write(Bytes{0xF5, 0x57, 0x00, 0x00, 0x00, 0x00, 0x57, 0xF5});  // packet 0, please
        if (pty.Read(121).size() != 121)
            return;
        pty.Write(Bytes{0xF5, 0x57, 0x80, 0x00, 0x00, 0x00, 0xD7, 0xF5});  // complete
        const Bytes verify = pty.Read(8);
        if (verify.size() != 8 || verify[1] != 0xE1)
            return;
        pty.Write(Bytes{0xF5, 0xE1, 0x00, 0x08, 0x00, 0x00, 0xE9, 0xF5, 0xF5, 1, 2, 3, 4, 5, 6, 7,
                        8, 0, 0xF5});
    });
    const auto file = dir / "p.bin";
    WriteBytes(file, std::vector<uint8_t>(100, 0x00));
    const CtlRun run = Run({"--port", pty.path, "--json", "download", file.string()});
    module.join();
    // What k4ctl sent after the verify reply: no reset.
    const std::vector<uint8_t> more = pty.ReadAvailable();
    const bool resetSeen = more.size() >= 2 && more[1] == 0xE0;
    EXPECT_EQ(run.exit, 79) << run.out << run.err;
    EXPECT_NE(run.Error()["message"].get<std::string>().find("verify failed"), std::string::npos);
    EXPECT_FALSE(resetSeen);
}

}  // namespace
}  // namespace k4::test
