// The k4sim program driven from outside: its virtual port, options and signals, its control
// socket beside the COM link, the "k4sim ctl" client, and several modules in one process. Real
// processes, real ptys; every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/system_port_map.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_host.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Hex;
using test::OpenRaw;
using test::TempDir;

constexpr auto kWait = 10s;
const std::string kProgram = K4_BINARY_DIR "/sim/k4sim";

// 0x0C, 1:N match; 0x09, the user count.
const std::string kMatchAny = "F5 0C 00 00 00 00 0C F5";
const std::string kUserCount = "F5 09 00 00 00 00 09 F5";

std::string FrameHex(uint8_t cmd, uint8_t p1, uint8_t p2, uint8_t p3) {
    return Hex({0xF5, cmd, p1, p2, p3, 0x00, static_cast<uint8_t>(cmd ^ p1 ^ p2 ^ p3), 0xF5});
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

template <class Pred>
bool WaitFor(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Reads what comes on fd until it closes or n bytes (0: any number) have come.
std::string ReadText(int fd, size_t n = 0) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (n == 0 || text.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "timed out after \"" << text << "\"";
            break;
        }
        char buf[4096];
        const ssize_t r = read(fd, buf, n ? std::min(sizeof buf, n - text.size()) : sizeof buf);
        if (r <= 0)
            break;
        text.append(buf, static_cast<size_t>(r));
    }
    return text;
}

std::string ReadLine(int fd) {
    std::string line;
    for (;;) {
        const std::string c = ReadText(fd, 1);
        if (c.empty() || c == "\n")
            return line;
        line += c;
    }
}

// The exit status, or -1 (and a failure) when it does not end in time.
int WaitExit(pid_t pid) {
    return test::WaitChildExit(pid, kWait);
}

using Process = test::ChildProcess;

// Starts k4sim with args, its runtime folder set to dir; standard input, output and error
// are pipes.
Process Start(const std::vector<std::string>& args, const TempDir& dir) {
    return test::SpawnChild(kProgram, args, {"XDG_RUNTIME_DIR=" + dir.Path()},
                            test::kPipeIn | test::kPipeOut | test::kPipeErr);
}

struct CtlRun {
    int status = -1;
    std::string out, err;
};

// Runs "k4sim ctl args..." to its end.
CtlRun Ctl(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> all{"ctl"};
    all.insert(all.end(), args.begin(), args.end());
    Process p = Start(all, dir);
    close(p.in);
    CtlRun r;
    r.out = ReadText(p.out);
    r.err = ReadText(p.err);
    r.status = WaitExit(p.pid);
    close(p.out);
    close(p.err);
    return r;
}

// Sends a frame and reads the 8-byte reply, in hexadecimal ("" when none comes in time).
std::string Exchange(int fd, const std::string& frame) {
    const std::vector<uint8_t> bytes = Bytes(frame);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::vector<uint8_t> reply;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (reply.size() < 8 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        uint8_t buf[8];
        const ssize_t n = read(fd, buf, 8 - reply.size());
        if (n <= 0)
            break;
        reply.insert(reply.end(), buf, buf + n);
    }
    return Hex(reply);
}

class SimProgramTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (int fd : opened) close(fd);
        if (sim.pid > 0 && !ended) {
            kill(sim.pid, SIGKILL);
            waitpid(sim.pid, nullptr, 0);
        }
        for (int fd : {sim.in, sim.out, sim.err})
            if (fd >= 0)
                close(fd);
    }
    // Starts the simulator and reads its "COM<n> <device> <link>" lines.
    void Serve(const std::vector<std::string>& args, size_t modules = 1) {
        sim = Start(args, dir);
        for (size_t i = 0; i < modules; ++i) {
            std::istringstream words(ReadLine(sim.out));
            std::string com, device, link;
            words >> com >> device >> link;
            ASSERT_FALSE(link.empty()) << "module " << i << ": " << ReadText(sim.err);
            coms.push_back(com);
            devices.push_back(device);
            links.push_back(link);
        }
    }
    // Forgets a simulator that has ended, to start another.
    void Forget() {
        for (int fd : {sim.in, sim.out, sim.err}) close(fd);
        sim = Process{};
        ended = false;
        coms.clear();
        devices.clear();
        links.clear();
    }
    int Open(const std::string& link) {
        const int fd = OpenRaw(link);
        opened.push_back(fd);
        return fd;
    }
    void Say(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(sim.in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    int End(int sig = SIGTERM) {
        kill(sim.pid, sig);
        ended = true;
        return WaitExit(sim.pid);
    }

    TempDir dir{"k4sim-prog"};
    const std::string ports = dir.Path() + "/k4tool/ports";
    Process sim;
    bool ended = false;
    std::vector<std::string> coms, devices, links;
    std::vector<int> opened;
};

TEST_F(SimProgramTest, ServesOnItsVirtualPortUntilQuit) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "7", "--user", "2:3"}));
    EXPECT_EQ(coms[0], "COM7");
    EXPECT_EQ(links[0], ports + "/COM7");
    EXPECT_EQ(devices[0].rfind("/dev/pts/", 0), 0u) << devices[0];

    const int port = Open(links[0]);
    ASSERT_GE(port, 0);
    EXPECT_EQ(Exchange(port, kUserCount), "F5 09 00 01 00 00 08 F5");
    Say("user add 3 1");
    EXPECT_EQ(ReadLine(sim.out), "ok");
    Say("finger 2");
    EXPECT_EQ(ReadLine(sim.out), "ok");
    EXPECT_EQ(Exchange(port, kUserCount), "F5 09 00 02 00 00 0B F5");
    EXPECT_EQ(Exchange(port, kMatchAny), "F5 0C 00 02 03 00 0D F5");
    Say("frobnicate");
    EXPECT_EQ(ReadLine(sim.out).rfind("error:", 0), 0u);
    Say("quit");
    ended = true;
    EXPECT_EQ(WaitExit(sim.pid), 0);
    EXPECT_FALSE(Exists(links[0]));
}

TEST_F(SimProgramTest, StopsOnSigtermAndRemovesItsLink) {
    ASSERT_NO_FATAL_FAILURE(Serve({}));
    // The lowest number that none of this machine's own serial ports takes.
    const std::vector<unsigned> taken = SystemPortMap().RealComNumbers();
    unsigned expected = 1;
    while (std::find(taken.begin(), taken.end(), expected) != taken.end()) ++expected;
    EXPECT_EQ(coms[0], "COM" + std::to_string(expected));
    ASSERT_TRUE(Exists(links[0]));
    EXPECT_EQ(End(), 0);
    EXPECT_FALSE(Exists(links[0]));
}

TEST_F(SimProgramTest, HelpNamesEveryOption) {
    sim = Start({"--help"}, dir);
    std::string text;
    for (;;) {
        pollfd p{sim.out, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        char buf[4096];
        const ssize_t n = read(sim.out, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ended = true;
    EXPECT_EQ(WaitExit(sim.pid), 0);
    for (const char* option : {"--com",
                               "--no-register",
                               "--log",
                               "--pace",
                               "--chunk",
                               "--strict-baud",
                               "--store",
                               "--user",
                               "--finger",
                               "--image",
                               "--seed",
                               "--mode",
                               "--times",
                               "--capacity",
                               "--wait",
                               "--lift-check",
                               "--role-after-match",
                               "--calibrate",
                               "--no-verify",
                               "--verify-complement",
                               "--baud",
                               "--baud-confirm",
                               "--baud-fail",
                               "--max-download",
                               "--version-text",
                               "finger N",
                               "fault noise",
                               "result CODE",
                               "image WxH",
                               "quit"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST_F(SimProgramTest, RefusesBadOptions) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--image", "364x364"},
                                                 {"--mode", "5C5R"},
                                                 {"--com", "0"},
                                                 {"--bogus"},
                                                 {"--times"}}) {
        sim = Start(args, dir);
        EXPECT_EQ(WaitExit(sim.pid), 2) << args[0];
        for (int fd : {sim.in, sim.out, sim.err}) close(fd);
    }
    sim = Process{};
}

TEST_F(SimProgramTest, FingerPlacedThroughCtlIsSeenByAMatch) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "7", "--user", "1:1", "--user", "2:2"}));
    EXPECT_EQ(coms[0], "COM7");
    EXPECT_TRUE(Exists(ports + "/COM7.ctl"));
    const int port = Open(links[0]);
    ASSERT_GE(port, 0);

    // Nothing on the sensor: the capture fails (0x08).
    EXPECT_EQ(Exchange(port, kMatchAny), FrameHex(0x0C, 0, 0, 0x08));

    const CtlRun placed = Ctl({"COM7", "finger", "2"}, dir);
    EXPECT_EQ(placed.status, 0) << placed.err;
    EXPECT_EQ(placed.out, "ok\n");
    EXPECT_EQ(Exchange(port, kMatchAny), FrameHex(0x0C, 0, 2, 2));  // user 2, role 2

    const CtlRun status = Ctl({"com7", "status"}, dir);  // the port name in any case
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("finger 2, users 2"), std::string::npos) << status.out;

    EXPECT_EQ(Ctl({"COM7", "finger", "none"}, dir).status, 0);
    EXPECT_EQ(Exchange(port, kMatchAny), FrameHex(0x0C, 0, 0, 0x08));

    EXPECT_EQ(End(), 0);
    EXPECT_FALSE(Exists(links[0]));
    EXPECT_FALSE(Exists(ports + "/COM7.ctl"));
}

struct CtlCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool onStdout;     // the text is on standard output, else on standard error
    const char* text;  // a part of it
};

void PrintTo(const CtlCase& c, std::ostream* os) {
    *os << c.name;
}

class CtlTest : public SimProgramTest, public ::testing::WithParamInterface<CtlCase> {};

TEST_P(CtlTest, AnswersOrSaysWhy) {
    const CtlCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "3"}));
    const CtlRun r = Ctl(c.args, dir);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((c.onStdout ? r.out : r.err).find(c.text), std::string::npos)
        << "stdout: " << r.out << "\nstderr: " << r.err;
    EXPECT_EQ((c.onStdout ? r.err : r.out), "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CtlTest,
    ::testing::Values(
        CtlCase{"Accepted", {"COM3", "user", "add", "4", "2"}, 0, true, "ok"},
        CtlCase{"ByNumber", {"3", "users"}, 0, true, "0 users"},
        CtlCase{"Refused", {"COM3", "frobnicate"}, 1, false, "COM3: error: unknown command"},
        CtlCase{"BadValue", {"COM3", "finger", "0"}, 1, false, "error: finger N"},
        CtlCase{"UnknownPort", {"COM9", "status"}, 69, false, "no simulator serves COM9"},
        CtlCase{"NoLine", {"COM3"}, 2, false, "Usage: k4sim ctl COM<n> LINE..."},
        CtlCase{"NotAPort", {"ttyS0", "status"}, 2, false, "Usage: k4sim ctl COM<n> LINE..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimProgramTest, StaleSocketSaysNoSimulatorAndIsTakenOver) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "5"}));
    EXPECT_EQ(End(SIGKILL), -2);  // no clean-up: the socket file stays
    ASSERT_TRUE(Exists(ports + "/COM5.ctl"));
    const CtlRun stale = Ctl({"COM5", "status"}, dir);
    EXPECT_EQ(stale.status, 69);
    EXPECT_NE(stale.err.find("no simulator serves COM5"), std::string::npos) << stale.err;

    Forget();
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "5", "--finger", "7"}));
    const CtlRun again = Ctl({"COM5", "status"}, dir);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("finger 7"), std::string::npos) << again.out;
}

// Points link at target, as one step.
void Repoint(const std::string& link, const std::string& target) {
    const std::string next = link + ".next";
    ASSERT_EQ(symlink(target.c_str(), next.c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(rename(next.c_str(), link.c_str()), 0) << std::strerror(errno);
}

std::string Target(const std::string& link) {
    char target[256];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// The kernel gives the number of a killed simulator's terminal to the next program that opens
// one, so the link it left may name a live terminal that is no simulator's. The socket beside
// it, on which nothing listens, still tells that the port is free.
TEST_F(SimProgramTest, LinkToATerminalGivenToAnotherProgramIsTakenOver) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "5"}));
    const std::string link = links[0];
    EXPECT_EQ(End(SIGKILL), -2);
    test::Pty other;  // that program; its terminal may well have the dead one's number
    ASSERT_NO_FATAL_FAILURE(Repoint(link, other.path));
    EXPECT_EQ(Ctl({"COM5", "status"}, dir).status, 69);

    Forget();
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "5", "--finger", "7"}));
    EXPECT_EQ(links[0], link);
    EXPECT_EQ(Target(link), devices[0]);
    EXPECT_NE(devices[0], other.path);
    const CtlRun again = Ctl({"COM5", "status"}, dir);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("finger 7"), std::string::npos) << again.out;
    const int port = Open(link);
    EXPECT_EQ(Exchange(port, kUserCount), FrameHex(0x09, 0, 0, 0));
}

// A link to a device that is no pseudo-terminal was made by hand: a dead socket beside it
// does not make it the simulator's.
TEST_F(SimProgramTest, LinkToAnotherKindOfDeviceIsKeptBesideADeadSocket) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "5"}));
    const std::string link = links[0];
    EXPECT_EQ(End(SIGKILL), -2);
    ASSERT_NO_FATAL_FAILURE(Repoint(link, "/dev/null"));

    Forget();
    sim = Start({"--com", "5"}, dir);
    EXPECT_EQ(ReadText(sim.out), "");
    EXPECT_NE(ReadText(sim.err).find("COM5 is in use"), std::string::npos);
    ended = true;
    EXPECT_EQ(WaitExit(sim.pid), 1);
    EXPECT_EQ(Target(link), "/dev/null");
}

// A port a simulator serves is not taken by a second one, however its socket answers.
TEST_F(SimProgramTest, SecondSimulatorOnAServedPortIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "5", "--finger", "3"}));
    const Process second = Start({"--com", "5"}, dir);
    EXPECT_EQ(ReadText(second.out), "");
    EXPECT_NE(ReadText(second.err).find("COM5 is in use"), std::string::npos);
    EXPECT_EQ(WaitExit(second.pid), 1);
    for (int fd : {second.in, second.out, second.err}) close(fd);

    EXPECT_EQ(Target(links[0]), devices[0]);
    const CtlRun status = Ctl({"COM5", "status"}, dir);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("finger 3"), std::string::npos) << status.out;
}

// A client that stays connected, sends several lines, an over-long one and bytes that are no
// text, is answered line by line and the simulator goes on serving.
TEST_F(SimProgramTest, SocketAnswersEachLineAndSurvivesRubbish) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "2"}));
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    opened.push_back(s);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = ports + "/COM2.ctl";
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << std::strerror(errno);

    std::string lines = "finger 3\n" + std::string(100000, 'x') + "\nlift\n";
    lines += std::string("\x00\xF5\xFF odd\n", 8);
    lines += "user add 3 1\n";
    size_t sent = 0;
    std::string answers;
    const std::string expected =
        "ok\nerror: line longer than 4096 bytes\nok\nerror: unknown command";
    // Write and read at once: the answers may fill the socket before all is sent.
    ASSERT_TRUE(WaitFor([&] {
        if (sent < lines.size()) {
            const ssize_t n =
                send(s, lines.data() + sent, lines.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        char buf[4096];
        const ssize_t r = recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0)
            answers.append(buf, static_cast<size_t>(r));
        return sent == lines.size() && answers.size() >= expected.size() &&
               answers.find("\nok\n", expected.size()) != std::string::npos;
    })) << answers;
    EXPECT_EQ(answers.substr(0, expected.size()), expected) << answers;

    const int port = Open(links[0]);
    EXPECT_EQ(Exchange(port, kMatchAny), FrameHex(0x0C, 0, 3, 1));  // user 3, role 1
}

TEST_F(SimProgramTest, QuitOnTheSocketStopsTheSimulator) {
    ASSERT_NO_FATAL_FAILURE(Serve({"--com", "4"}));
    const CtlRun r = Ctl({"COM4", "quit"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bye\n");
    ended = true;
    EXPECT_EQ(WaitExit(sim.pid), 0);
    EXPECT_FALSE(Exists(links[0]));
    EXPECT_FALSE(Exists(ports + "/COM4.ctl"));
}

// ---- several modules ----

TEST_F(SimProgramTest, CountBringsUpIndependentModules) {
    const std::string store = dir.Path() + "/users";
    ASSERT_NO_FATAL_FAILURE(
        Serve({"--count", "3", "--com", "4", "--user", "1:1", "--store", store}, 3));
    EXPECT_EQ(coms, (std::vector<std::string>{"COM4", "COM5", "COM6"}));
    std::vector<int> port;
    for (const auto& link : links) port.push_back(Open(link));

    // Every option applies to each module; each keeps its own users.
    EXPECT_EQ(Ctl({"COM5", "user", "add", "9", "3"}, dir).status, 0);
    EXPECT_EQ(Exchange(port[0], kUserCount), FrameHex(0x09, 0, 1, 0));
    EXPECT_EQ(Exchange(port[1], kUserCount), FrameHex(0x09, 0, 2, 0));
    EXPECT_EQ(Exchange(port[2], kUserCount), FrameHex(0x09, 0, 1, 0));

    // Standard input: a line naming a module goes to it alone, any other to every one.
    Say("COM6 finger 1");
    EXPECT_EQ(ReadLine(sim.out), "ok");
    EXPECT_EQ(Exchange(port[2], kMatchAny), FrameHex(0x0C, 0, 1, 1));
    EXPECT_EQ(Exchange(port[0], kMatchAny), FrameHex(0x0C, 0, 0, 0x08));
    Say("finger 9");
    for (const char* com : {"COM4", "COM5", "COM6"})
        EXPECT_EQ(ReadLine(sim.out), std::string(com) + ": ok");
    EXPECT_EQ(Exchange(port[1], kMatchAny), FrameHex(0x0C, 0, 9, 3));

    // One module's line is cut: it goes away, the others serve on.
    EXPECT_EQ(Ctl({"COM4", "fault", "hangup"}, dir).status, 0);
    const std::vector<uint8_t> count = Bytes(kUserCount);
    ASSERT_EQ(write(port[0], count.data(), count.size()), 8);
    EXPECT_TRUE(WaitFor([&] { return !Exists(links[0]) && !Exists(ports + "/COM4.ctl"); }));
    EXPECT_EQ(Ctl({"COM4", "status"}, dir).status, 69);
    EXPECT_EQ(Exchange(port[1], kUserCount), FrameHex(0x09, 0, 2, 0));
    EXPECT_EQ(Exchange(port[2], kUserCount), FrameHex(0x09, 0, 1, 0));
    EXPECT_EQ(Ctl({"COM6", "status"}, dir).status, 0);

    Say("quit");
    ended = true;
    EXPECT_EQ(WaitExit(sim.pid), 3);  // a hang-up ended one of them
    for (const auto& link : links) EXPECT_FALSE(Exists(link)) << link;

    // Module i keeps its users in FILE.i.
    std::ifstream second(store + ".2");
    std::stringstream text;
    text << second.rdbuf();
    EXPECT_EQ(text.str(), "K4SIM-STORE 1\n1 1 1\n9 3 9\n");
    EXPECT_FALSE(Exists(store));
}

TEST_F(SimProgramTest, CountRefusesBadValues) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--count", "0"},
                                                 {"--count", "65"},
                                                 {"--count", "3", "--com", "255"},
                                                 {"--count"}}) {
        sim = Start(args, dir);
        EXPECT_EQ(WaitExit(sim.pid), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        for (int fd : {sim.in, sim.out, sim.err}) close(fd);
    }
    sim = Process{};
}

}  // namespace
}  // namespace k4
