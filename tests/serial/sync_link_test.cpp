// The blocking link k4ctl talks through, over a real pseudo-terminal: what its open, writes,
// reads and rate changes say when they fail, in the serial layer's error kinds.
#include "serial/sync_link.h"

#include <filesystem>

#include "serial/internal/port_handle.h"
#include "tests/serial/serial_fixture.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;
using Clock = SyncLink::Clock;

// Gives each test a fresh pseudo-terminal, a link that is not open yet, and a lock folder of its
// own named through K4_LOCK_DIR. Tests open the link on pty.path and play the far end through pty,
// so no serial hardware is needed.
class SyncLinkTest : public ::testing::Test {
  protected:
    Pty pty;
    SyncLink link;
    std::string lockDir;

    void SetUp() override {
        // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/k4lock-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        lockDir = dir;
        setenv("K4_LOCK_DIR", lockDir.c_str(), 1);
    }
    void TearDown() override {
        // Members are destroyed only after TearDown, so the link is closed by hand while its lock
        // folder and the variable still exist.
        link.Close();
        unsetenv("K4_LOCK_DIR");
        fs::remove_all(lockDir);
    }
};

TEST_F(SyncLinkTest, OpensAndReadsWhatTheFarEndSends) {
    const PortError e = link.Open(pty.path, 115200);
    // A PortError tests true when it holds an error, so ASSERT_FALSE means success throughout
    // these tests.
    ASSERT_FALSE(e) << PortErrorText(e);
    EXPECT_EQ(e.kind, PortErrorKind::None);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(link.Rate(), 115200u);

    // There is no newline among these bytes, so a terminal in line mode would hold them back; the
    // reads succeed only on a raw line.
    pty.Write(std::vector<uint8_t>{0xF5, 0x09, 0xF5});
    for (uint8_t expected : {0xF5, 0x09, 0xF5}) {
        uint8_t b = 0;
        // The deadline is a point in time, not a duration, so it is worked out anew for each byte.
        const PortError r = link.ReadByte(b, Clock::now() + kGuard);
        ASSERT_FALSE(r) << PortErrorText(r);
        EXPECT_EQ(b, expected);
    }
    const std::vector<uint8_t> frame{1, 2, 3, 4};
    const PortError w = link.Write(frame.data(), frame.size(), Clock::now() + kGuard);
    EXPECT_FALSE(w) << PortErrorText(w);
    EXPECT_EQ(pty.Read(4), frame);
}

// One link goes through every failure in turn, so each step also shows that the refused open
// before it left nothing held.
TEST_F(SyncLinkTest, OpenSaysWhatKeptTheDeviceFromOpening) {
    const std::string missing = "/dev/k4-no-such-tty";
    PortError e = link.Open(missing, 115200);
    EXPECT_EQ(e.kind, PortErrorKind::Missing);
    EXPECT_EQ(e.err, ENOENT);
    EXPECT_STREQ(e.step, "open()");
    EXPECT_EQ(e.device, missing);
    EXPECT_FALSE(link.IsOpen());

    e = link.Open("/dev/null", 115200);
    EXPECT_EQ(e.kind, PortErrorKind::NotATerminal);
    EXPECT_EQ(e.err, ENOTTY);
    EXPECT_EQ(e.device, "/dev/null");
    EXPECT_FALSE(link.IsOpen());

    {
        // The block ends the other program's hold, which would otherwise make the later opens fail
        // as busy too.
        OtherProgram other("holder", pty.path);
        e = link.Open(pty.path, 115200);
        EXPECT_EQ(e.kind, PortErrorKind::Busy);
        EXPECT_EQ(e.err, EBUSY);
        EXPECT_EQ(e.device, pty.path);
        ASSERT_TRUE(e.holder.has_value());
        EXPECT_EQ(e.holder->pid, other.pid);
        EXPECT_EQ(e.holder->program, "holder");
        EXPECT_FALSE(link.IsOpen());
    }
    {
        PortError held;
        // Here the holder is this same process: exclusive use is refused per open, not just
        // between programs.
        auto handle = PortHandle::OpenExclusive(pty.path, &held);
        ASSERT_TRUE(handle) << PortErrorText(held);
        EXPECT_FALSE(held);
        e = link.Open(pty.path, 115200);
        EXPECT_EQ(e.kind, PortErrorKind::Busy);
        EXPECT_EQ(e.err, EBUSY);
        EXPECT_FALSE(link.IsOpen());
    }

    // Opened, but the line settings are refused: a rate of 0 is no rate.
    e = link.Open(pty.path, 0);
    EXPECT_EQ(e.kind, PortErrorKind::Config);
    EXPECT_EQ(e.err, EINVAL);
    // The step is a C string, so its text is compared; EXPECT_EQ would compare pointers.
    EXPECT_STREQ(e.step, "BuildCommDCB()");
    EXPECT_EQ(e.device, pty.path);
    EXPECT_FALSE(link.IsOpen());

    e = link.Open(pty.path, 115200);
    EXPECT_FALSE(e) << PortErrorText(e);
    EXPECT_TRUE(link.IsOpen());
}

TEST_F(SyncLinkTest, ARateTheLineRefusesIsAConfigurationErrorAndTheRateStays) {
    ASSERT_FALSE(link.Open(pty.path, 115200));
    PortError e = link.SetRate(0);
    EXPECT_EQ(e.kind, PortErrorKind::Config);
    EXPECT_EQ(e.err, EINVAL);
    EXPECT_STREQ(e.step, "BuildCommDCB()");
    EXPECT_EQ(link.Rate(), 115200u);

    e = link.SetRate(9600);
    EXPECT_FALSE(e) << PortErrorText(e);
    EXPECT_EQ(link.Rate(), 9600u);
    termios t{};
    // Line settings belong to the terminal and not to a descriptor, so the fixture's own slave
    // descriptor shows what the link set.
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
}

// A pseudo-terminal keeps every rate: checking one leaves the line at its own rate.
TEST_F(SyncLinkTest, CheckingARateLeavesTheLineAtItsRate) {
    ASSERT_FALSE(link.Open(pty.path, 57600));
    // 256000 has no B constant in Linux termios, so the list covers a non-standard rate as well.
    for (uint32_t rate : {230400u, 256000u, 9600u}) {
        const PortError e = link.CheckRate(rate);
        EXPECT_FALSE(e) << rate << ": " << PortErrorText(e);
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600)) << rate;
        EXPECT_EQ(link.Rate(), 57600u);
    }
    link.Close();
    EXPECT_EQ(link.CheckRate(9600).kind, PortErrorKind::Io);
}

TEST_F(SyncLinkTest, AReadWithNothingToReadEndsAtItsDeadline) {
    ASSERT_FALSE(link.Open(pty.path, 115200));
    // A marker value: a read that times out must leave the caller's byte untouched.
    uint8_t b = 0x77;
    const auto start = Clock::now();
    const PortError e = link.ReadByte(b, start + std::chrono::milliseconds(50));
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(e.kind, PortErrorKind::Timeout);
    EXPECT_EQ(e.err, 0);
    EXPECT_EQ(b, 0x77);
}

TEST_F(SyncLinkTest, AWriteTheLineDoesNotTakeEndsAtItsDeadline) {
    ASSERT_FALSE(link.Open(pty.path, 115200));
    const std::vector<uint8_t> big(1 << 20, 0x5A);  // more than the line buffers
    const PortError e =
        link.Write(big.data(), big.size(), Clock::now() + std::chrono::milliseconds(50));
    EXPECT_EQ(e.kind, PortErrorKind::Timeout);
    EXPECT_EQ(e.err, 0);
}

TEST_F(SyncLinkTest, AHangUpIsSaidByReadsAndWrites) {
    ASSERT_FALSE(link.Open(pty.path, 115200));
    pty.CloseMaster();
    uint8_t b = 0;
    PortError e = link.ReadByte(b, Clock::now() + kGuard);
    EXPECT_EQ(e.kind, PortErrorKind::HungUp);
    EXPECT_EQ(e.err, EIO);
    const uint8_t frame[] = {1, 2, 3};
    e = link.Write(frame, sizeof frame, Clock::now() + kGuard);
    EXPECT_EQ(e.kind, PortErrorKind::HungUp);
    EXPECT_EQ(e.err, EIO);
}

// Without an open port, reads and writes report HungUp, while a rate change reports Io with EBADF.
TEST_F(SyncLinkTest, ALinkThatIsNotOpenSaysSo) {
    uint8_t b = 0;
    EXPECT_EQ(link.ReadByte(b, Clock::now() + kGuard).kind, PortErrorKind::HungUp);
    const uint8_t frame[] = {1};
    EXPECT_EQ(link.Write(frame, 1, Clock::now() + kGuard).kind, PortErrorKind::HungUp);
    const PortError e = link.SetRate(9600);
    EXPECT_EQ(e.kind, PortErrorKind::Io);
    EXPECT_EQ(e.err, EBADF);
}

}  // namespace
}  // namespace k4::test
