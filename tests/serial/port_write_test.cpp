// The write both the monitor and k4ctl use: all of it, or why not, when the line stops taking
// bytes (a far end that does not read), when a stop is asked for meanwhile, or when it hangs up.
// And the monitor's purge before each write.
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "serial/internal/terminal.h"
#include "tests/support/pty.h"

namespace k4::test {
namespace {

using Clock = std::chrono::steady_clock;

// More than a pseudo-terminal buffers, so a far end that never reads fills the line.
const std::vector<uint8_t> kBig(1 << 20, 0x5A);

void MakeNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

TEST(WriteBefore, AllOfItWhenTheFarEndReads) {
    Pty pty;
    MakeNonBlocking(pty.slave);
    std::vector<uint8_t> received;
    std::thread reader([&] { received = pty.Read(100000); });
    const WriteResult w = WriteBefore(pty.slave, kBig.data(), 100000, Clock::now() + kGuard);
    reader.join();
    EXPECT_EQ(w.sent, 100000u);
    EXPECT_EQ(w.error.kind, PortErrorKind::None);
    EXPECT_EQ(w.error.err, 0);
    EXPECT_EQ(received, std::vector<uint8_t>(kBig.begin(), kBig.begin() + 100000));
}

TEST(WriteBefore, EndsAtTheDeadlineWhenTheLineTakesNoMore) {
    Pty pty;
    MakeNonBlocking(pty.slave);
    const WriteResult w = WriteBefore(pty.slave, kBig.data(), kBig.size(),
                                      Clock::now() + std::chrono::milliseconds(50));
    EXPECT_EQ(w.error.kind, PortErrorKind::Timeout);
    EXPECT_GT(w.sent, 0u);
    EXPECT_LT(w.sent, kBig.size());
    EXPECT_EQ(w.error.err, 0);
}

TEST(WriteBefore, AStopEndsTheWaitForRoom) {
    Pty pty;
    MakeNonBlocking(pty.slave);
    const int stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint64_t one = 1;
        (void)!write(stop, &one, sizeof one);
    });
    // Without the stop the write would wait for the whole guard.
    const WriteResult w =
        WriteBefore(pty.slave, kBig.data(), kBig.size(), Clock::now() + kGuard, stop);
    stopper.join();
    close(stop);
    EXPECT_EQ(w.error.kind, PortErrorKind::Stopped);
    EXPECT_LT(w.sent, kBig.size());
}

TEST(WriteBefore, AHangUpWhileWaitingIsSaid) {
    Pty pty;
    MakeNonBlocking(pty.slave);
    std::thread hangUp([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.CloseMaster();
    });
    const WriteResult w = WriteBefore(pty.slave, kBig.data(), kBig.size(), Clock::now() + kGuard);
    hangUp.join();
    EXPECT_EQ(w.error.kind, PortErrorKind::HungUp);
    EXPECT_EQ(w.error.err, EIO);
    EXPECT_LT(w.sent, kBig.size());
}

// The purge before a write lets the last write's bytes go out rather than cut them off. A
// UART's output queue drains at the line's rate; a socket pair stands in for it here, since
// its output queue counts the bytes its far end has not read yet (a pseudo-terminal's is
// always empty).
TEST(PurgeBeforeWrite, WaitsUntilTheLastWriteHasGoneOut) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(write(pair[0], "ABCDEFGH", 8), 8);
    std::atomic<bool> reading{false};
    std::thread farEnd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        reading = true;  // the queue can only drain from here on
        char buf[8];
        EXPECT_EQ(read(pair[1], buf, sizeof buf), 8);
    });
    EXPECT_FALSE(PurgeBeforeWrite(pair[0], Clock::now() + kGuard));
    EXPECT_TRUE(reading);
    farEnd.join();

    // Nobody reads: the wait ends at the deadline; a stop ends it before.
    ASSERT_EQ(write(pair[0], "ABCDEFGH", 8), 8);
    const auto start = Clock::now();
    EXPECT_FALSE(PurgeBeforeWrite(pair[0], start + std::chrono::milliseconds(50)));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
    const int stop = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    EXPECT_EQ(PurgeBeforeWrite(pair[0], Clock::now() + kGuard, stop).kind, PortErrorKind::Stopped);
    close(stop);
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
}  // namespace k4::test
