// CSerialPort and its monitor over real pseudo-terminals.
#include "serial/serialport.h"

#include <sys/file.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "tests/serial/serial_fixture.h"

namespace k4::test {
namespace {

const char* const kDefault = "baud=115200 parity=N data=8 stop=1";
const std::vector<uint8_t> kUserCount = {0xF5, 0x09, 0x00, 0x00, 0x00, 0x00, 0x09, 0xF5};

class SerialPortTest : public ::testing::Test {
  protected:
    Pty pty;
    PathMap map{{{1, pty.path}}};
    TestOwner owner;
    CSerialPort port{map};
    std::vector<Received> log;

    void OpenAndStart() {
        ASSERT_EQ(port.Open(&owner, 1, kDefault, EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY, 196608), TRUE);
        Start();
    }
    // Starts the monitor and waits until it has purged the port.
    void Start(CSerialPort* p = nullptr) {
        pty.BeginWatchFlush();
        ASSERT_EQ((p ? p : &port)->StartMonitor(), TRUE);
        ASSERT_TRUE(pty.EndWatchFlush());
    }
    bool Pump(const std::function<bool()>& done) { return PumpUntil(port, owner, log, done); }
    bool PumpBytes(size_t n) {
        return Pump([&] { return ReceivedBytes(log).size() >= n; });
    }
    bool PumpMessage(int message, int count = 1) {
        return Pump([&] { return Count(log, message) >= count; });
    }
    // Handles the message waiting in the hand-over.
    void Take() {
        port.DispatchPortMessage([&](const PortMessage& m) {
            log.push_back({m.message, m.portNumber, {m.bytes.begin(), m.bytes.end()}, m.text});
        });
    }
    // Opens and queues more than a pseudo-terminal holds while its far end reads nothing: the
    // write is under way and waits for room within its time-out (1000 ms per byte plus
    // 1000 ms). Returns how many bytes were queued.
    size_t QueueAWriteThatWaits() {
        const std::vector<uint8_t> big(1 << 20, 0x55);
        EXPECT_EQ(port.Open(&owner, 1, kDefault, 7, 1 << 20), TRUE);
        Start();
        port.QueueWrite(big.data(), big.size());
        pollfd p{pty.master, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 5000), 1);
        return big.size();
    }
    // A byte from the far end and back to the owner: the monitor has gone round its loop.
    void RoundTrip() {
        const size_t before = ReceivedBytes(log).size();
        pty.Write("r");
        ASSERT_TRUE(PumpBytes(before + 1));
    }
};

TEST_F(SerialPortTest, QueuedFrameArrivesWholeThenWrittenIsHandedOver) {
    OpenAndStart();
    port.QueueWrite(kUserCount.data(), kUserCount.size());  // its sixth byte is 0x00
    ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN));
    EXPECT_EQ(pty.Read(8), kUserCount);
    EXPECT_EQ(log.back().portNumber, 1u);

    port.QueueText("AB");
    ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN, 2));
    EXPECT_EQ(pty.Read(2), (std::vector<uint8_t>{'A', 'B'}));
    RoundTrip();
    EXPECT_TRUE(pty.ReadAvailable().empty()) << "the terminator is not sent";
}

// Bytes queued before the monitor took the slot replace the earlier ones, and say so: those
// never reach the line. Once the monitor has taken them, the next bytes replace nothing.
TEST_F(SerialPortTest, QueueingSaysWhetherBytesNotYetTakenWereReplaced) {
    ASSERT_EQ(port.Open(&owner, 1, kDefault, EV_RXCHAR, 196608), TRUE);  // no monitor yet
    const std::vector<uint8_t> first = {0xF5, 0x01}, second = {0xF5, 0x02};
    EXPECT_FALSE(port.QueueWriteReplacing(first.data(), first.size()));
    EXPECT_TRUE(port.QueueWriteReplacing(second.data(), second.size()));
    Start();
    ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN));
    EXPECT_EQ(pty.Read(2), second);
    EXPECT_FALSE(port.QueueWriteReplacing(kUserCount.data(), kUserCount.size()));
    ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN, 2));
    EXPECT_EQ(pty.Read(8), kUserCount);
    RoundTrip();
    EXPECT_TRUE(pty.ReadAvailable().empty());
}

TEST_F(SerialPortTest, BytesFromTheLineReachTheOwnerInOrder) {
    OpenAndStart();
    pty.Write(std::vector<uint8_t>{0xF5});
    ASSERT_TRUE(PumpBytes(1));
    EXPECT_EQ(unsigned{log[0].bytes[0]}, 245u);
    EXPECT_EQ(log[0].portNumber, 1u);

    // More than one read's worth, every byte value, written while the owner keeps handling.
    std::vector<uint8_t> data(20000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    std::thread writer([&] { pty.Write(data); });
    const bool all = PumpBytes(1 + data.size());
    writer.join();
    ASSERT_TRUE(all);
    std::vector<uint8_t> got = ReceivedBytes(log);
    got.erase(got.begin());
    EXPECT_EQ(got, data);
    for (const auto& r : log) EXPECT_EQ(r.portNumber, 1u);
}

TEST_F(SerialPortTest, OnlyTheLatestQueuedBytesAreSentOnce) {
    OpenAndStart();
    pty.Write("h");
    ASSERT_TRUE(owner.WaitWake());  // the monitor now waits in the hand-over
    const std::vector<uint8_t> first = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> second = {0xF5, 0x26, 0, 0, 0, 0, 0x26, 0xF5};
    port.QueueWrite(first.data(), first.size());
    port.QueueWrite(second.data(), second.size());
    port.DispatchPortMessage([&](const PortMessage& m) {
        log.push_back({m.message, m.portNumber, {m.bytes.begin(), m.bytes.end()}, m.text});
    });
    ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN));
    RoundTrip();
    EXPECT_EQ(pty.ReadAvailable(), second);
    EXPECT_EQ(Count(log, WM_PORT_WRITTEN), 1);
}

TEST_F(SerialPortTest, EventCharIsAnnouncedAfterTheRunThatHeldIt) {
    OpenAndStart();
    pty.Write("ab");
    ASSERT_TRUE(PumpBytes(2));
    EXPECT_EQ(Count(log, WM_PORT_EVENTCHAR), 0);

    pty.Write("xqy");
    ASSERT_TRUE(PumpMessage(WM_PORT_EVENTCHAR));
    const std::vector<uint8_t> all = ReceivedBytes(log);
    EXPECT_EQ(std::string(all.begin(), all.end()), "abxqy");
    auto event = std::find_if(log.begin(), log.end(),
                              [](const Received& r) { return r.message == WM_PORT_EVENTCHAR; });
    auto withQ = std::find_if(log.begin(), log.end(), [](const Received& r) {
        return std::find(r.bytes.begin(), r.bytes.end(), 'q') != r.bytes.end();
    });
    EXPECT_LT(withQ - log.begin(), event - log.begin());
    EXPECT_EQ(event->portNumber, 1u);
    RoundTrip();
    EXPECT_EQ(Count(log, WM_PORT_EVENTCHAR), 1);
}

// The input queue is purged before each write; the output queue is not flushed, since what is
// in it is the last frame on its way out.
TEST_F(SerialPortTest, EachWriteIsPrecededByAPurgeOfTheInputQueue) {
    OpenAndStart();
    RoundTrip();
    // In packet mode the far end is told of every flush of the port's queues.
    int on = 1;
    ASSERT_EQ(ioctl(pty.master, TIOCPKT, &on), 0);
    pty.ReadAvailable();

    for (int round = 0; round < 2; ++round) {
        port.QueueWrite(kUserCount.data(), kUserCount.size());
        ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN, round + 1));
        std::vector<std::vector<uint8_t>> packets;
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while ((packets.empty() || packets.back()[0] != TIOCPKT_DATA) &&
               std::chrono::steady_clock::now() < deadline) {
            uint8_t buf[64];
            const ssize_t n = read(pty.master, buf, sizeof buf);  // one packet per read
            if (n > 0) {
                packets.emplace_back(buf, buf + n);
            } else {
                pollfd p{pty.master, POLLIN, 0};
                poll(&p, 1, 10);
            }
        }
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[0][0], TIOCPKT_FLUSHREAD);
        EXPECT_EQ(std::vector<uint8_t>(packets[1].begin() + 1, packets[1].end()), kUserCount);
    }
}

// Bytes in the port's input queue (the test holds the same terminal as the port).
int InputWaiting(int fd) {
    int n = -1;
    ioctl(fd, TIOCINQ, &n);
    return n;
}

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(SerialPortTest, TheMonitorReadsOnOnlyWhenTheOwnerHasHandledTheRun) {
    OpenAndStart();
    pty.Write("a");
    ASSERT_TRUE(owner.WaitWake());  // the run "a" waits in the hand-over
    pty.Write("b");
    ASSERT_TRUE(Eventually([&] { return InputWaiting(pty.slave) == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(InputWaiting(pty.slave), 1) << "the monitor went on before the run was handled";
    port.DispatchPortMessage([&](const PortMessage& m) {
        log.push_back({m.message, m.portNumber, {m.bytes.begin(), m.bytes.end()}, m.text});
    });
    ASSERT_TRUE(PumpBytes(2));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(Text(log[0].bytes), "a");
    EXPECT_EQ(Text(ReceivedBytes(log)), "ab");
}

TEST_F(SerialPortTest, AWriteQueuedWhileARunIsHandledFollowsTheBytesThatArrivedMeanwhile) {
    OpenAndStart();
    for (int round = 0; round < 3; ++round) {
        const std::string first = "a" + std::to_string(round);
        pty.Write(first);
        ASSERT_TRUE(owner.WaitWake());
        bool handled = false;
        port.DispatchPortMessage([&](const PortMessage& m) {
            log.push_back({m.message, m.portNumber, {m.bytes.begin(), m.bytes.end()}, m.text});
            if (m.message != WM_PORT_RXCHAR_RUN || handled)
                return;
            handled = true;
            // The module goes on sending while the owner answers: those bytes are read and
            // handed over before the answer is written (the purge before a write would
            // otherwise discard them).
            pty.Write("bc");
            ASSERT_TRUE(Eventually([&] { return InputWaiting(pty.slave) == 2; }));
            port.QueueWrite(kUserCount.data(), kUserCount.size());
        });
        ASSERT_TRUE(handled);
        ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN, round + 1));
        EXPECT_EQ(pty.Read(8), kUserCount);
        const std::string all = Text(ReceivedBytes(log));
        EXPECT_EQ(all.substr(all.size() - first.size() - 2), first + "bc");
        // The answer's WM_PORT_WRITTEN comes after the run that arrived meanwhile.
        auto bc = std::find_if(log.rbegin(), log.rend(),
                               [](const Received& r) { return Text(r.bytes) == "bc"; });
        auto written = std::find_if(log.rbegin(), log.rend(),
                                    [](const Received& r) { return r.message == WM_PORT_WRITTEN; });
        ASSERT_TRUE(bc != log.rend() && written != log.rend());
        EXPECT_LT(written - log.rbegin(), bc - log.rbegin());
    }
    EXPECT_EQ(Count(log, WM_PORT_WRITTEN), 3);
}

TEST_F(SerialPortTest, WrittenIsHandledBeforeTheRunThatFollowsIt) {
    OpenAndStart();
    for (int round = 0; round < 3; ++round) {
        port.QueueWrite(kUserCount.data(), kUserCount.size());
        ASSERT_EQ(pty.Read(8), kUserCount);
        // The owner has not handled WM_PORT_WRITTEN yet; the monitor does not wait for it.
        pty.Write(std::string(1, static_cast<char>('x' + round)));
        ASSERT_TRUE(PumpBytes(static_cast<size_t>(round) + 1));
    }
    ASSERT_EQ(log.size(), 6u);
    for (size_t i = 0; i < log.size(); i += 2) {
        EXPECT_EQ(log[i].message, WM_PORT_WRITTEN);
        EXPECT_EQ(log[i + 1].message, WM_PORT_RXCHAR_RUN);
    }
    EXPECT_EQ(Text(ReceivedBytes(log)), "xyz");
}

TEST_F(SerialPortTest, AnOwnerNotWokenForWrittenTakesItWithTheRunThatFollows) {
    owner.wakeForWritten = false;
    OpenAndStart();
    for (int round = 0; round < 3; ++round) {
        port.QueueWrite(kUserCount.data(), kUserCount.size());
        ASSERT_EQ(pty.Read(8), kUserCount);
        pty.Write("r");
        ASSERT_TRUE(owner.WaitWake());
        std::vector<Received> batch;
        port.DispatchPortMessage([&](const PortMessage& m) {
            batch.push_back({m.message, m.portNumber, {m.bytes.begin(), m.bytes.end()}, m.text});
        });
        ASSERT_EQ(batch.size(), 2u);
        EXPECT_EQ(batch[0].message, WM_PORT_WRITTEN);
        EXPECT_EQ(batch[1].message, WM_PORT_RXCHAR_RUN);
        EXPECT_EQ(Text(batch[1].bytes), "r");
    }
    EXPECT_FALSE(owner.WaitWake(50ms)) << "a wake-up for WM_PORT_WRITTEN alone";
}

TEST_F(SerialPortTest, ASecondOpenerIsRefusedWithoutABox) {
    ASSERT_EQ(port.Open(&owner, 1, kDefault, 7, 196608), TRUE);
    TestOwner otherOwner;
    CSerialPort other(map);
    EXPECT_EQ(other.Open(&otherOwner, 1, kDefault, 7, 196608), FALSE);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_TRUE(otherOwner.boxes.empty());

    port.Close();
    EXPECT_EQ(other.Open(&otherOwner, 1, kDefault, 7, 196608), TRUE);
    other.Close();

    // Another program holding the device's lock.
    const int held = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(port.Open(&owner, 1, kDefault, 7, 196608), FALSE);
    EXPECT_FALSE(port.IsOpen());
    close(held);
    EXPECT_EQ(port.Open(&owner, 1, kDefault, 7, 196608), TRUE);
    EXPECT_TRUE(owner.boxes.empty());
}

TEST_F(SerialPortTest, OpenFailsWithoutABoxForWhatIsNoPort) {
    PathMap bad{{{2, "/nonexistent/ttyUSB9"}, {3, "/dev/null"}, {4, pty.path}}};
    CSerialPort p(bad);
    struct Case {
        IPortOwner* owner;
        unsigned number;
    } cases[] = {{&owner, 2}, {&owner, 3}, {&owner, 5}, {&owner, 0}, {nullptr, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(p.Open(c.owner, c.number, kDefault, 7, 196608), FALSE) << c.number;
        EXPECT_FALSE(p.IsOpen());
    }
    EXPECT_TRUE(owner.boxes.empty());
    // Nothing is queued on a closed port.
    p.QueueWrite(kUserCount.data(), kUserCount.size());
    EXPECT_EQ(p.Open(&owner, 4, kDefault, 7, 196608), TRUE);
}

TEST_F(SerialPortTest, OpenWhileTheMonitorRunsStopsItAndLeavesThePortOpen) {
    OpenAndStart();
    RoundTrip();
    ASSERT_EQ(port.Open(&owner, 1, kDefault, 7, 196608), TRUE);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_FALSE(port.MonitorAlive());

    port.QueueWrite(kUserCount.data(), kUserCount.size());
    ASSERT_EQ(port.StartMonitor(), TRUE);
    ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN));
    EXPECT_EQ(pty.Read(8), kUserCount);
    RoundTrip();
}

TEST_F(SerialPortTest, CloseThenOpenAgain) {
    OpenAndStart();
    RoundTrip();
    port.Close();
    EXPECT_FALSE(port.IsOpen());  // at once, while the monitor may still be ending
    port.QueueWrite(kUserCount.data(), kUserCount.size());

    ASSERT_EQ(port.Open(&owner, 1, kDefault, 7, 196608), TRUE);
    Start();
    RoundTrip();
    EXPECT_TRUE(pty.ReadAvailable().empty());
    port.Close();
    EXPECT_TRUE(Eventually([&] { return !port.MonitorAlive(); }));
}

TEST_F(SerialPortTest, AStopGivesUpAWaitingHandOver) {
    OpenAndStart();
    pty.Write("a");
    ASSERT_TRUE(owner.WaitWake());
    port.Close();
    EXPECT_TRUE(Eventually([&] { return !port.MonitorAlive(); }));
    bool called = false;
    port.DispatchPortMessage([&](const PortMessage&) { called = true; });
    EXPECT_FALSE(called) << "bytes of a closed link are not delivered";

    // Re-opening and destroying while a hand-over waits.
    ASSERT_EQ(port.Open(&owner, 1, kDefault, 7, 196608), TRUE);
    Start();
    pty.Write("b");
    ASSERT_TRUE(owner.WaitWake());
    MustReturn([&] { EXPECT_EQ(port.Open(&owner, 1, kDefault, 7, 196608), TRUE); }, "Open");
    Start();
    RoundTrip();

    auto doomed = std::make_unique<CSerialPort>(map);
    port.Close();
    ASSERT_TRUE(Eventually([&] { return !port.MonitorAlive(); }));
    ASSERT_EQ(doomed->Open(&owner, 1, kDefault, 7, 196608), TRUE);
    Start(doomed.get());
    pty.Write("c");
    ASSERT_TRUE(owner.WaitWake());
    MustReturn([&] { doomed.reset(); }, "the destructor");
}

TEST_F(SerialPortTest, TheOwnerMayCloseReopenOrDestroyThePortWhileHandlingAMessage) {
    OpenAndStart();
    pty.Write("a");
    ASSERT_TRUE(owner.WaitWake());
    std::string seen;
    port.DispatchPortMessage([&](const PortMessage& m) {
        // A box's event loop in which the operator closes and re-opens the link.
        port.Close();
        ASSERT_EQ(port.Open(&owner, 1, kDefault, 7, 196608), TRUE);
        pty.BeginWatchFlush();
        ASSERT_EQ(port.StartMonitor(), TRUE);
        seen.assign(m.bytes.begin(), m.bytes.end());
    });
    EXPECT_EQ(seen, "a");
    ASSERT_TRUE(pty.EndWatchFlush());
    RoundTrip();
    EXPECT_EQ(std::string(log.back().bytes.begin(), log.back().bytes.end()), "r");

    port.Close();
    ASSERT_TRUE(Eventually([&] { return !port.MonitorAlive(); }));
    auto doomed = std::make_unique<CSerialPort>(map);
    ASSERT_EQ(doomed->Open(&owner, 1, kDefault, 7, 196608), TRUE);
    Start(doomed.get());
    pty.Write("b");
    ASSERT_TRUE(owner.WaitWake());
    doomed->DispatchPortMessage([&](const PortMessage& m) {
        seen.assign(m.bytes.begin(), m.bytes.end());
        doomed.reset();  // the window goes away while the byte is being handled
    });
    EXPECT_EQ(seen, "b");
    EXPECT_EQ(doomed, nullptr);
}

TEST_F(SerialPortTest, AHangUpIsReportedOnceAndReadingStops) {
    OpenAndStart();
    RoundTrip();
    pty.CloseMaster();
    ASSERT_TRUE(PumpMessage(WM_PORT_API_FAILURE));
    EXPECT_EQ(log.back().text,
              "WARNING:  ReadFile() Failed with the following error: \nInput/output error\n"
              "Port: 1\n");

    // The monitor still serves writes, and has not reported the hang-up again meanwhile.
    port.QueueWrite(kUserCount.data(), kUserCount.size());
    ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 2].text,
              "WARNING:  WriteFile() Failed with the following error: \nInput/output error\n"
              "Port: 1\n");
    int readFailures = 0;
    for (const auto& r : log) readFailures += r.text.find("ReadFile()") != std::string::npos;
    EXPECT_EQ(readFailures, 1);
    EXPECT_TRUE(port.MonitorAlive());

    port.Close();
    EXPECT_TRUE(Eventually([&] { return !port.MonitorAlive(); }));
}

// The line goes away while a long write waits for room (an adapter unplugged mid-download): the
// write's failure is the one box, the loss is handed over as when a read meets it, and no read
// failure follows for the same loss.
TEST_F(SerialPortTest, ALineLostUnderAWriteIsSaidOnceAndReadingStops) {
    QueueAWriteThatWaits();
    ASSERT_FALSE(HasFailure());
    pty.CloseMaster();
    ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN));
    // A later command: were the port still read, its hang-up would be said before this write.
    port.QueueWrite(kUserCount.data(), kUserCount.size());
    ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN, 2));

    std::vector<std::string> said;
    for (const auto& r : log)
        if (r.message == WM_PORT_API_FAILURE || r.message == WM_PORT_LINE_GONE)
            said.push_back(r.message == WM_PORT_LINE_GONE ? "gone" : r.text);
    const std::string writeFailed =
        "WARNING:  WriteFile() Failed with the following error: \nInput/output error\nPort: 1\n";
    // The later command's own failure is said too: nothing written is dropped unsaid.
    EXPECT_EQ(said, (std::vector<std::string>{writeFailed, "gone", writeFailed}));
    EXPECT_TRUE(port.MonitorAlive());
    port.Close();
    EXPECT_TRUE(Eventually([&] { return !port.MonitorAlive(); }));
}

// After a hang-up the wait itself fails (here: fewer descriptors allowed than it waits on). It
// is said, and the monitor goes on: a later command is still served (and its failure said)
// instead of being logged as sent and dropped by a monitor that ended unasked.
TEST_F(SerialPortTest, AFailingWaitAfterAHangUpIsSaidAndTheMonitorGoesOn) {
    OpenAndStart();
    RoundTrip();
    pty.CloseMaster();
    ASSERT_TRUE(owner.WaitWake());  // the hang-up's box waits to be handled
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 2;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    Take();  // handled: the monitor says the line is gone
    const bool gone = owner.WaitWake();
    if (gone)
        Take();  // handled: the monitor waits again, and its wait fails
    const bool told = gone && owner.WaitWake();
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(gone) << "the line's loss was not said";
    ASSERT_TRUE(told) << "the monitor ended without a word";
    Take();
    ASSERT_GE(log.size(), 3u);
    EXPECT_NE(log[log.size() - 3].text.find("ReadFile()"), std::string::npos);
    EXPECT_EQ(log[log.size() - 2].message, WM_PORT_LINE_GONE);
    EXPECT_EQ(log.back().text,
              "WARNING:  WaitCommEvent() Failed with the following error: \nInvalid argument\n"
              "Port: 1\n");
    EXPECT_TRUE(port.MonitorAlive());

    port.QueueWrite(kUserCount.data(), kUserCount.size());
    ASSERT_TRUE(PumpMessage(WM_PORT_WRITTEN));
    EXPECT_NE(log[log.size() - 2].text.find("WriteFile()"), std::string::npos);
    port.Close();
    EXPECT_TRUE(Eventually([&] { return !port.MonitorAlive(); }));
}

TEST_F(SerialPortTest, AStopEndsAWriteThatWaitsForTheLine) {
    const size_t queued = QueueAWriteThatWaits();
    ASSERT_FALSE(HasFailure());
    port.Close();
    const bool ended = Eventually([&] { return !port.MonitorAlive(); });
    if (!ended)
        pty.CloseMaster();  // lets the write fail, so the test ends
    ASSERT_TRUE(ended);
    EXPECT_LT(pty.ReadAvailable().size(), queued);
}

TEST(ApiFailureText, ComposesTheBoxTextWhateverItsLength) {
    EXPECT_EQ(ApiFailureText("SetCommState()", EINVAL, 5),
              "WARNING:  SetCommState() Failed with the following error: \nInvalid argument\n"
              "Port: 5\n");
    const std::string longName(300, 'x');
    const std::string text = ApiFailureText(longName.c_str(), EIO, 12);
    EXPECT_EQ(text, "WARNING:  " + longName +
                        " Failed with the following error: \nInput/output error\nPort: 12\n");
}

}  // namespace
}  // namespace k4::test
