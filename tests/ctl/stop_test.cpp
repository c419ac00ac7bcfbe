// Stopping k4ctl: real signals sent to a real k4ctl process talking to a simulated or a
// hand-written module over a pseudo-terminal. Afterwards the port must be as it was before:
// no lock file, no exclusive mode, the line settings it had, and it opens again; the output
// says what each module is left with, and the exit status is 128 + the signal.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>

#include <thread>

#include "ctl/stop_signal.h"
#include "serial/internal/port_handle.h"
#include "serial/port_lock.h"
#include "tests/ctl/ctl_fixture.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/pty.h"

namespace k4::test {
namespace {

using namespace std::chrono_literals;

class StopTest : public CtlTest {
  protected:
    void SetUp() override {
        CtlTest::SetUp();
        std::filesystem::create_directories(lockDir);
        setenv("K4_LOCK_DIR", lockDir.c_str(), 1);
    }
    void TearDown() override {
        CtlTest::TearDown();
        unsetenv("K4_LOCK_DIR");
    }

    SimOnPty& StartPaced(unsigned com) {
        SimPtyOptions opt;
        opt.pace = true;  // 115,200 baud: a download lasts long enough to be stopped midway
        return StartSim(com, opt);
    }

    // Puts the device into settings of its own (9600 baud, canonical, echo), which k4ctl must
    // put back when it lets go of the port.
    static void SetDistinctSettings(const std::string& device) {
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        t.c_lflag |= ICANON | ECHO;
        cfsetspeed(&t, B9600);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        close(fd);  // held, the device would be in use when k4ctl looks
    }

    // The port as k4ctl must leave it.
    void ExpectReleased(const std::string& device) {
        EXPECT_FALSE(std::filesystem::exists(lockDir / PortLockFileName(device)))
            << "the lock file stayed";
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        int exclusive = -1;
        ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << "the port stayed in exclusive mode";
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), speed_t{B9600}) << "the line rate was not put back";
        EXPECT_TRUE(t.c_lflag & ICANON) << "the line stayed raw";
        close(fd);
        // A normal exclusive open takes it.
        PortError error;
        EXPECT_TRUE(PortHandle::OpenExclusive(device, &error)) << PortErrorText(error);
    }

    static bool PacketsStored(SimOnPty& sim, uint32_t n) {
        return sim.WaitUntil([n](const K4Module& m) { return m.Download().packetsStored >= n; },
                             30s);
    }

    std::filesystem::path lockDir = dir / "lock";
};

// Each stop signal, in the middle of a download: the port is given back and the module's state
// is said.
TEST_F(StopTest, ASignalInTheMiddleOfADownloadReleasesThePort) {
    const auto file = dir / "prog.bin";
    WriteBytes(file, Pattern(60000));
    const uint32_t packets = 60000 / 120 + 1;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        sims.clear();
        SimOnPty& sim = StartPaced(41);
        ASSERT_NO_FATAL_FAILURE(SetDistinctSettings(sim.DevicePath()));
        CtlProcess ctl(dir, {"--port", "COM41", "--json", "download", file.string()});
        ASSERT_TRUE(PacketsStored(sim, 20));
        ASSERT_EQ(kill(ctl.Pid(), sig), 0);
        const CtlRun run = ctl.Wait(20s);
        EXPECT_EQ(run.exit, 128 + sig) << run.out << run.err;
        EXPECT_FALSE(sim.Download().complete);
        const json error = run.Error();
        ASSERT_TRUE(error.is_object()) << run.out;
        EXPECT_EQ(error["exit"], 128 + sig);
        const std::string message = error["message"];
        EXPECT_NE(message.find("interrupted after "), std::string::npos) << message;
        EXPECT_NE(message.find(" of " + std::to_string(packets) +
                               " packets: the module's program is incomplete, download again"),
                  std::string::npos)
            << message;
        ASSERT_NO_FATAL_FAILURE(ExpectReleased(sim.DevicePath()));
    }
}

// A many-port run stopped by SIGTERM: every port says it was stopped, the summary is written.
TEST_F(StopTest, AStoppedTrayStillWritesItsSummary) {
    SimOnPty& a = StartPaced(41);
    SimOnPty& b = StartPaced(42);
    ASSERT_NO_FATAL_FAILURE(SetDistinctSettings(a.DevicePath()));
    ASSERT_NO_FATAL_FAILURE(SetDistinctSettings(b.DevicePath()));
    const auto file = dir / "prog.bin";
    WriteBytes(file, Pattern(60000));
    CtlProcess ctl(dir, {"--ports", "COM41,COM42", "--json", "download", file.string()});
    ASSERT_TRUE(PacketsStored(a, 10));
    ASSERT_TRUE(PacketsStored(b, 10));
    ASSERT_EQ(kill(ctl.Pid(), SIGTERM), 0);
    const CtlRun run = ctl.Wait(20s);
    EXPECT_EQ(run.exit, 143) << run.out << run.err;
    const auto summaries = run.OfType("summary");
    ASSERT_EQ(summaries.size(), 1u) << run.out;
    EXPECT_EQ(summaries[0]["failed"], 2);
    for (const json& p : summaries[0]["ports"]) {
        SCOPED_TRACE(p.dump());
        EXPECT_EQ(p["exit"], 143);
        EXPECT_GE(p["bytes"].get<uint64_t>(), 10u * 120u);
        EXPECT_NE(p["message"].get<std::string>().find("stopped by SIGTERM: interrupted after"),
                  std::string::npos);
    }
    EXPECT_EQ(run.OfType("error").size(), 2u);
    ASSERT_NO_FATAL_FAILURE(ExpectReleased(a.DevicePath()));
    ASSERT_NO_FATAL_FAILURE(ExpectReleased(b.DevicePath()));
}

// `k4ctl ... | head -1`: the reader goes away; k4ctl stops, gives the port back and ends with
// 128 + SIGPIPE instead of dying with the port held.
TEST_F(StopTest, AClosedOutputStopsTheRunCleanly) {
    SimOnPty& sim = StartPaced(41);
    ASSERT_NO_FATAL_FAILURE(SetDistinctSettings(sim.DevicePath()));
    const auto file = dir / "prog.bin";
    WriteBytes(file, Pattern(60000));
    ChildProcess child =
        SpawnChild(std::string(K4_BINARY_DIR) + "/ctl/k4ctl",
                   {"--port", "COM41", "--json", "download", file.string()}, {}, kPipeOut);
    ASSERT_GT(child.pid, 0);
    std::string first;
    char c = 0;
    while (read(child.out, &c, 1) == 1 && c != '\n') first += c;
    EXPECT_NE(first.find("\"progress\""), std::string::npos) << first;
    close(child.out);  // as head does after its line
    EXPECT_EQ(WaitChildExit(child.pid, 20s), 128 + SIGPIPE);
    EXPECT_FALSE(sim.Download().complete);
    ASSERT_NO_FATAL_FAILURE(ExpectReleased(sim.DevicePath()));
}

// A module that asks for packets without reading them: k4ctl's write waits for room on the
// line and finishes its packet before it stops. A second Ctrl-C does not wait: the program ends
// at once and still gives the port back.
TEST_F(StopTest, ASecondInterruptEndsAtOnceAndStillReleasesThePort) {
    Pty pty;
    ASSERT_NO_FATAL_FAILURE(SetDistinctSettings(pty.path));
    const auto file = dir / "prog.bin";
    WriteBytes(file, Pattern(2000 * 120));
    CtlProcess ctl(dir, {"--port", pty.path, "--timeout", "60", "download", file.string()});
    ASSERT_EQ(pty.Read(8).size(), 8u);  // the download frame
    std::vector<uint8_t> requests;
    for (unsigned n = 0; n < 2000; ++n) {
        const uint8_t hi = static_cast<uint8_t>(n >> 8), lo = static_cast<uint8_t>(n);
        const std::vector<uint8_t> r{0xF5, 0x57, hi, lo, 0, 0, static_cast<uint8_t>(0x57 ^ hi ^ lo),
                                     0xF5};
        requests.insert(requests.end(), r.begin(), r.end());
    }
    // Nothing is read at this end: the packets fill the line until k4ctl's write must wait,
    // and then it reads no more requests either. The line holds what it can of them: how much
    // depends on how far k4ctl got before its write had to wait.
    size_t written = 0;
    for (auto idle = std::chrono::steady_clock::now() + 2s;
         written < requests.size() && std::chrono::steady_clock::now() < idle;) {
        const ssize_t n = write(pty.master, requests.data() + written, requests.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            idle = std::chrono::steady_clock::now() + 2s;
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    int queued = 0, before = -1;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until && queued != before;) {
        before = queued;
        std::this_thread::sleep_for(300ms);
        ioctl(pty.master, FIONREAD, &queued);
    }
    ASSERT_GT(queued, 2000);
    ASSERT_EQ(kill(ctl.Pid(), SIGINT), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(kill(ctl.Pid(), SIGINT), 0);
    const auto start = std::chrono::steady_clock::now();
    const CtlRun run = ctl.Wait(20s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(run.exit, 130) << run.err;
    EXPECT_NE(run.err.find("stopped at once"), std::string::npos) << run.err;
    ASSERT_NO_FATAL_FAILURE(ExpectReleased(pty.path));
}

// An image or trace that cannot be written whole (the file size limit) is said to be partial;
// the size limit's signal does not end the program. A device as the trace (/dev/full, a full
// disk's stand-in) is no regular file and refused before anything is written.
TEST_F(StopTest, AFileWrittenOnlyInPartIsSaidToBePartial) {
    StartSim(41);
    const auto linked = dir / "linked.bmp";
    WriteBytes(linked, {1, 2, 3});
    std::filesystem::create_hard_link(linked, dir / "second-name.bmp");  // written in place
    struct Case {
        std::vector<std::string> args;
        bool limitSize;  // RLIMIT_FSIZE of 4 KiB
        const char* said;
    };
    const std::vector<Case> cases = {
        {{"image", "-o", linked.string()}, true, "may hold only part of the image"},
        {{"--trace", "/dev/full", "count"}, false, "cannot write /dev/full: not a regular file"},
        {{"--trace", (dir / "t.txt").string(), "image", "-o", (dir / "i.bmp").string()},
         true,
         "may hold only part of the traffic"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--port", "COM41", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        const CtlRun run = CtlProcess(dir, args, c.limitSize ? +[] {
                               rlimit r{4096, 4096};
                               setrlimit(RLIMIT_FSIZE, &r);
                           }
                                                             : nullptr)
                               .Wait();
        EXPECT_EQ(run.exit, 73) << run.out << run.err;
        bool said = false;
        for (const json& e : run.OfType("error"))
            said |= e["message"].get<std::string>().find(c.said) != std::string::npos;
        EXPECT_TRUE(said) << run.out;
    }
}

// k4ctl runs that give up once the port is open, in exclusive mode: another program had the
// device open already (found in /proc after TIOCEXCL), the module says nothing, its version is
// not the one asked for. Each leaves the port as it found it, as a stopped run does.
TEST_F(StopTest, ARunThatGivesUpAfterTheOpenLeavesThePortAsItWas) {
    Pty silent;
    const struct {
        const char* what;
        bool sim;     // against k4sim on COM41, otherwise a line nobody answers
        bool holder;  // another program has the device open first
        std::vector<std::string> args;
        int exit;
    } cases[] = {
        {"another program has the device", true, true, {"--port", "COM41", "count"}, 75},
        {"the module is silent", false, false, {"--timeout", "0.3", "count"}, 76},
        {"the version is not the one asked for",
         true,
         false,
         {"--port", "COM41", "info", "--expect-version", "nothing*"},
         81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sims.clear();
        const std::string device = c.sim ? StartSim(41).DevicePath() : silent.path;
        ASSERT_NO_FATAL_FAILURE(SetDistinctSettings(device));
        std::vector<std::string> args = c.args;
        if (!c.sim)
            args.insert(args.begin(), {"--port", device});
        {
            std::unique_ptr<OtherProgram> other;
            if (c.holder)
                other = std::make_unique<OtherProgram>("holder", device);
            const CtlRun run = CtlProcess(dir, args).Wait(20s);
            EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectReleased(device));
    }
}

// The first stop signal ends a call that blocks, here the open of a FIFO for writing that
// nobody reads (an output named by the operator): the call returns EINTR and the stop is
// recorded, instead of the call being started again and the program waiting for a second
// signal. In a child process that installs k4ctl's handlers.
TEST(StopSignalTest, AStopSignalEndsABlockingCallInsteadOfRestartingIt) {
    TempDir dir{"k4stop"};
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(ctl::SignalName(signal));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ctl::InstallStopHandlers();
            const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            _exit(fd < 0 && errno == EINTR && ctl::StopSignal() == signal ? 0 : 1);
        }
        // Signalled once it waits in the open (its system call, as /proc shows it).
        const std::string waiting = std::to_string(SYS_openat) + " ";
        for (int i = 0;
             i < 500 &&
             ReadText("/proc/" + std::to_string(child) + "/syscall").rfind(waiting, 0) != 0;
             ++i)
            std::this_thread::sleep_for(10ms);
        kill(child, signal);
        int status = -1;
        for (int i = 0; i < 300 && waitpid(child, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the open was started again after the signal";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

}  // namespace
}  // namespace k4::test
