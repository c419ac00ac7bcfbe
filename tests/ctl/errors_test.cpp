// How k4ctl ends when something goes wrong: each case has its own exit status and says why.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "download/bin_image.h"
#include "serial/serialport_posix.h"
#include "tests/ctl/ctl_fixture.h"
#include "tests/support/pty.h"

namespace k4::test {
namespace {

constexpr unsigned kCom = 41;
const std::string kPort = "COM41";

TEST_F(CtlTest, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", kPort, "delete"},
        {"--port", kPort, "led", "--start", "R", "--period", "1s"},
        {"--port", kPort, "bogus"},
        {"count"},
        {"--port", "COM41", "--port", "COM42", "enroll", "--id", "1"},
        {"--port", kPort, "download", "x.bin", "--addr", "12"},
        {"--port", kPort, "baud", "921600"},
        {"--port", "tty0", "count"},
    };
    for (const auto& args : cases) {
        const CtlRun run = Run(args);
        EXPECT_EQ(run.exit, 64) << args.back() << "\n" << run.out << run.err;
        EXPECT_FALSE(run.err.empty());
    }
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

// A device this user may not open ends with its own status. Root may open any file, so k4ctl
// then runs without the capabilities that let it pass over a file's mode.
TEST_F(CtlTest, APortThisUserMayNotOpen) {
    Pty pty;
    ASSERT_EQ(chmod(pty.path.c_str(), 0), 0);
    const CtlRun run = CtlProcess(dir, {"--port", pty.path, "--json", "count"}, [] {
                           if (geteuid() != 0)
                               return;
                           if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
                               prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0)
                               return;
                           // Not allowed to drop them: become nobody instead.
                           if (setgid(65534) != 0 || setuid(65534) != 0)
                               _exit(126);
                       }).Wait();
    ASSERT_NE(run.exit, 126) << "could not give up root's way past the file's mode";
    EXPECT_EQ(run.exit, 77) << run.out << run.err;
    EXPECT_EQ(run.Error()["exit"], 77);
    EXPECT_NE(run.Error()["message"].get<std::string>().find("permission denied"),
              std::string::npos)
        << run.out;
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
    const CtlRun match = Run({"--port", kPort, "--json", "match"});
    EXPECT_EQ(match.exit, 65);
    EXPECT_EQ(match.Error()["result_name"], "NO_MATCH");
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
