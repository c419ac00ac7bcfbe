// The simulator on real pseudo-terminals: the runner used by end-to-end tests and by k4sim.
// Every read is bounded.
#include "tests/support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "serial/system_port_map.h"
#include "sim/sim_on_pty.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Hex;
using test::OpenRaw;
using test::TempDir;

constexpr auto kReadTimeout = 10s;

void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<size_t>(n);
    }
}

// Reads exactly n bytes; a test failure (and what came) when they do not come in time.
std::vector<uint8_t> ReadExactly(int fd, size_t n,
                                 std::chrono::milliseconds timeout = kReadTimeout) {
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "timed out after " << out.size() << " of " << n << " bytes";
            break;
        }
        uint8_t buf[4096];
        const ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) {
            ADD_FAILURE() << "line closed after " << out.size() << " of " << n << " bytes";
            break;
        }
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

// True when nothing arrives within the time (the module ignored what was sent).
bool Silent(int fd, std::chrono::milliseconds time) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(time.count())) == 0;
}

std::string Exchange(int fd, const std::string& command, size_t replyBytes) {
    WriteAll(fd, Bytes(command));
    return Hex(ReadExactly(fd, replyBytes));
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class RunnerTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1); }
    void TearDown() override {
        if (fd >= 0)
            close(fd);
    }
    TempDir dir{"k4sim-test"};
    int fd = -1;
};

TEST_F(RunnerTest, RegistersTheLowestFreePortAndAnswers) {
    SimOnPty a, b;
    std::string error;
    ASSERT_TRUE(a.Start(&error)) << error;
    ASSERT_TRUE(b.Start(&error)) << error;
    EXPECT_EQ(a.ComNumber(), 1u);
    EXPECT_EQ(b.ComNumber(), 2u);
    EXPECT_EQ(a.LinkPath(), dir.Path() + "/k4tool/ports/COM1");
    char target[256] = {};
    ASSERT_GT(readlink(a.LinkPath().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(a.DevicePath(), target);

    fd = OpenRaw(a.LinkPath());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Exchange(fd, "F5 09 00 00 00 00 09 F5", 8), "F5 09 00 00 00 00 09 F5");
    // The host closing and opening the port again changes nothing for the module.
    close(fd);
    fd = OpenRaw(a.DevicePath());
    EXPECT_EQ(Exchange(fd, "F5 09 00 00 00 00 09 F5", 8), "F5 09 00 00 00 00 09 F5");

    SimPtyOptions taken;
    taken.comNumber = 2;
    SimOnPty c(taken);
    EXPECT_FALSE(c.Start(&error));
    EXPECT_NE(error.find("COM2"), std::string::npos) << error;

    const std::string link = a.LinkPath();
    a.Stop();
    EXPECT_FALSE(Exists(link));
    EXPECT_TRUE(Exists(b.LinkPath()));
}

TEST_F(RunnerTest, ReusesALinkLeftByASimulatorThatDied) {
    ASSERT_EQ(system(("mkdir -p '" + dir.Path() + "/k4tool/ports'").c_str()), 0);
    ASSERT_EQ(symlink("/dev/pts/999999", (dir.Path() + "/k4tool/ports/COM1").c_str()), 0);
    SimOnPty sim;
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    EXPECT_EQ(sim.ComNumber(), 1u);
}

TEST_F(RunnerTest, EnrollsOverTheLineAndReportsState) {
    SimPtyOptions opt;
    opt.users[1] = SimUser{3, 1};
    opt.registerPort = false;
    SimOnPty sim(opt);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    EXPECT_EQ(sim.ComNumber(), 0u);
    fd = OpenRaw(sim.DevicePath());
    ASSERT_GE(fd, 0);

    EXPECT_EQ(Exchange(fd, "F5 0C 00 00 00 00 0C F5", 8), "F5 0C 00 00 08 00 04 F5");  // no finger
    sim.SetFinger(SimFinger::OfUser(4));
    EXPECT_EQ(Exchange(fd, "F5 01 00 04 02 00 07 F5", 24),
              "F5 01 00 00 00 00 01 F5 F5 02 00 00 00 00 02 F5 F5 03 00 04 00 00 07 F5");
    const auto users = sim.Users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users.at(4).role, 2);
    EXPECT_EQ(Exchange(fd, "F5 0C 00 00 00 00 0C F5", 8), "F5 0C 00 04 02 00 0A F5");

    ASSERT_TRUE(sim.Control("result 0x12").ok);
    EXPECT_EQ(Exchange(fd, "F5 09 00 00 00 00 09 F5", 8), "F5 09 00 00 12 00 1B F5");
    EXPECT_FALSE(sim.Control("finger twelve").ok);
    // An unsolicited reply from the control channel reaches the host.
    ASSERT_TRUE(sim.Control("role 1").ok);
    EXPECT_EQ(Hex(ReadExactly(fd, 8)), "F5 0A 00 01 03 00 08 F5");
    EXPECT_GE(sim.FramesReceived(), 4u);
    // A packet with no reply: the test waits for the module to have taken it.
    WriteAll(fd, Bytes("EF 01 FF FF FF FF 01 00 04 CC 00 00 D1"));
    EXPECT_TRUE(
        sim.WaitUntil([](const K4Module& m) { return m.SwitchRequests() == 1; }, kReadTimeout));
    EXPECT_FALSE(sim.WaitUntil([](const K4Module& m) { return m.SwitchRequests() == 2; }, 20ms));

    sim.Stop();
    EXPECT_FALSE(sim.Serving());
    EXPECT_EQ(sim.Users().size(), 2u);  // state stays readable after Stop
}

TEST_F(RunnerTest, HangUpCutsTheReply) {
    SimPtyOptions opt;
    opt.registerPort = false;
    SimOnPty sim(opt);
    ASSERT_TRUE(sim.Start());
    fd = OpenRaw(sim.DevicePath());
    ASSERT_GE(fd, 0);
    sim.InjectFault(SimFault::HangUp);
    WriteAll(fd, Bytes("F5 09 00 00 00 00 09 F5"));
    EXPECT_EQ(Hex(ReadExactly(fd, 4)), "F5 09 00 00");
    ASSERT_TRUE(sim.WaitHungUp(kReadTimeout));
    EXPECT_FALSE(sim.Serving());
    // The host sees the line end: a read returns 0 or fails (EIO) instead of waiting.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    uint8_t b;
    EXPECT_LE(read(fd, &b, 1), 0);
}

TEST_F(RunnerTest, BaudChangeWithStrictRate) {
    SimPtyOptions opt;
    opt.registerPort = false;
    opt.strictRate = true;
    SimOnPty sim(opt);
    ASSERT_TRUE(sim.Start());
    fd = OpenRaw(sim.DevicePath());
    ASSERT_GE(fd, 0);
    // The reply comes at the old rate; then the module runs at 921600.
    EXPECT_EQ(Exchange(fd, "F5 21 00 08 00 00 29 F5", 8), "F5 21 00 08 00 00 29 F5");
    EXPECT_EQ(sim.BaudCode(), 8);
    // The host has not followed yet: its frame is lost.
    WriteAll(fd, Bytes("F5 09 00 00 00 00 09 F5"));
    EXPECT_TRUE(Silent(fd, 300ms));
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfsetspeed(&t, B921600);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    EXPECT_EQ(Exchange(fd, "F5 09 00 00 00 00 09 F5", 8), "F5 09 00 00 00 00 09 F5");
}

TEST_F(RunnerTest, DownloadOverTheLine) {
    SimPtyOptions opt;
    opt.registerPort = false;
    SimOnPty sim(opt);
    ASSERT_TRUE(sim.Start());
    fd = OpenRaw(sim.DevicePath());
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> file(250);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> padded = file;
    padded.resize(360, 0xFF);

    EXPECT_EQ(Exchange(fd, "F5 57 00 00 01 68 3E F5", 8), "F5 57 00 00 00 00 57 F5");
    for (int n = 0; n < 3; ++n) {
        std::vector<uint8_t> packet(padded.begin() + n * 120, padded.begin() + (n + 1) * 120);
        uint8_t x = 0;
        for (uint8_t v : packet) x ^= v;
        packet.push_back(x);
        WriteAll(fd, packet);
        const auto reply = ReadExactly(fd, 8);
        ASSERT_EQ(reply.size(), 8u);
        EXPECT_EQ(reply[2], n == 2 ? 0x80 : 0x00);
        EXPECT_EQ(reply[3], n == 2 ? 0 : n + 1);
        EXPECT_EQ(reply[4], 0);
    }
    EXPECT_EQ(sim.Downloaded(), padded);
    EXPECT_TRUE(sim.Download().complete);
}

TEST_F(RunnerTest, PacedImageArrivesWhole) {
    SimPtyOptions opt;
    opt.registerPort = false;
    opt.pace = true;
    opt.module.baudCode = 8;  // 921600: 64 bytes every 0.7 ms
    opt.finger = SimFinger::OfUser(1);
    SimOnPty sim(opt);
    ASSERT_TRUE(sim.Start());
    fd = OpenRaw(sim.DevicePath(), B921600);
    ASSERT_GE(fd, 0);
    WriteAll(fd, Bytes("F5 24 00 00 00 00 24 F5"));
    const auto reply = ReadExactly(fd, 160 * 160 + 11);
    ASSERT_EQ(reply.size(), 160u * 160 + 11);
    EXPECT_EQ(Hex({reply.begin(), reply.begin() + 9}), "F5 24 28 28 00 00 24 F5 F5");
    const auto expect = sim.Call([](K4Module& m) { return m.ImageOf(1); });
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), reply.begin() + 9));
    EXPECT_EQ(reply.back(), 0xF5);
}

// Paced, the line rate holds both ways: forty count frames sent at once reach the module a byte
// time a byte, and each reply comes once its bytes would have crossed the line, so the last
// reply is in no sooner than 320 + 8 byte times (342 ms at 9,600 baud) after the frames went.
// (Delivering each chunk before its wire time, with what is received taken at once, it was in
// after 256 byte times.)
TEST_F(RunnerTest, PacedLineKeepsToTheRateBothWays) {
    SimPtyOptions opt;
    opt.registerPort = false;
    opt.pace = true;
    opt.module.baudCode = 1;  // 9600
    SimOnPty sim(opt);
    ASSERT_TRUE(sim.Start());
    fd = OpenRaw(sim.DevicePath(), B9600);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> frames;
    for (int i = 0; i < 40; ++i) {
        const auto f = Bytes("F5 09 00 00 00 00 09 F5");
        frames.insert(frames.end(), f.begin(), f.end());
    }
    const auto start = std::chrono::steady_clock::now();
    WriteAll(fd, frames);
    const auto replies = ReadExactly(fd, 320);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(replies.size(), 320u);
    EXPECT_EQ(Hex({replies.end() - 8, replies.end()}), "F5 09 00 00 00 00 09 F5");
    EXPECT_GE(took, 328 * 10 * 1000us / 9.6);
}

TEST_F(RunnerTest, StoreFileKeepsUsersAcrossRuns) {
    const std::string store = dir.Path() + "/users.txt";
    SimPtyOptions opt;
    opt.registerPort = false;
    opt.storePath = store;
    {
        SimOnPty sim(opt);
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        ASSERT_TRUE(sim.Control("user add 5 2").ok);
        fd = OpenRaw(sim.DevicePath());
        EXPECT_EQ(Exchange(fd, "F5 09 00 00 00 00 09 F5", 8), "F5 09 00 01 00 00 08 F5");
        close(fd);
        fd = -1;
    }
    std::ifstream in(store);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "K4SIM-STORE 1\n5 2 5\n");

    SimOnPty again(opt);
    ASSERT_TRUE(again.Start());
    EXPECT_EQ(again.Users().count(5), 1u);
    again.Stop();

    std::ofstream(store) << "not a store\n";
    SimOnPty broken(opt);
    std::string error;
    EXPECT_FALSE(broken.Start(&error));
    EXPECT_NE(error.find("users.txt"), std::string::npos) << error;
}

}  // namespace
}  // namespace k4
