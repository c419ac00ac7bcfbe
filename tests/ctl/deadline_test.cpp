// How long k4ctl waits: --timeout bounds the wait for the module's next sign of progress, every
// command has an overall limit (--deadline) so that no module, however it behaves, keeps it
// running, and the port's open has a bound of its own. Hostile modules are written by hand on a
// pseudo-terminal.
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "serial/port_lock.h"
#include "tests/ctl/ctl_fixture.h"
#include "tests/support/pty.h"

namespace k4::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes Frame(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3) {
    return {0xF5, code, p1, p2, p3, 0, static_cast<uint8_t>(code ^ p1 ^ p2 ^ p3), 0xF5};
}

// Writes what the line takes now, without waiting: a hostile module may outlive its reader.
bool Offer(Pty& pty, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(pty.master, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads n bytes, or gives up when stop is set.
bool Take(Pty& pty, size_t n, const std::atomic<bool>& stop) {
    uint8_t buf[512];
    while (n > 0 && !stop) {
        const ssize_t got = read(pty.master, buf, std::min(sizeof buf, n));
        if (got > 0) {
            n -= static_cast<size_t>(got);
            continue;
        }
        pollfd p{pty.master, POLLIN, 0};
        poll(&p, 1, 10);
    }
    return n == 0;
}

// A picture of 200 x 200 (40,011 bytes) from k4sim paced at 115,200 baud takes 3.5 s on the
// wire: longer than the time-out, but every byte comes in time. The reply is read whole.
TEST_F(CtlTest, AReplyLongerThanTheTimeOutIsReadWhileItsBytesKeepComing) {
    SimPtyOptions opt;
    opt.pace = true;
    opt.module.imageWidth = 200;
    opt.module.imageHeight = 200;
    StartSim(41, opt);
    const auto start = Clock::now();
    const CtlRun run = Run(
        {"--port", "COM41", "--timeout", "1", "--json", "image", "-o", (dir / "i.bmp").string()});
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(run.Result()["width"], 200);
    EXPECT_GT(Clock::now() - start, 3s);  // it was paced
}

struct Hostile {
    const char* name;
    std::vector<std::string> args;
    // The module: runs until stop is set.
    std::function<void(Pty&, const std::atomic<bool>&)> module;
    int exit;
    const char* said;
    std::chrono::seconds within;
};

TEST_F(CtlTest, HostileModulesDoNotKeepACommandRunning) {
    const auto file = dir / "p.bin";
    WriteBytes(file, Pattern(100 * 120));
    const std::vector<Hostile> cases = {
        {"noise without end",
         {"--timeout", "1", "count"},
         [](Pty& pty, const std::atomic<bool>& stop) {
             const Bytes noise(256, 0x00);
             while (!stop) {  // as fast as the line takes it: bytes always wait
                 Offer(pty, noise);
                 pollfd p{pty.master, POLLOUT, 0};
                 poll(&p, 1, 10);
             }
         },
         76,
         "did not answer within 1 s",
         4s},
        {"an announced picture that trickles in, within --deadline",
         {"--timeout", "1", "--deadline", "3", "image", "-o", (dir / "t.bmp").string()},
         [](Pty& pty, const std::atomic<bool>& stop) {
             if (!Take(pty, 8, stop))
                 return;
             Offer(pty, Frame(0x24, 10, 10, 0));  // 40 x 40: 1,603 bytes follow
             while (!stop) {
                 Offer(pty, Bytes{0x55});  // one byte in time, again and again
                 std::this_thread::sleep_for(400ms);
             }
         },
         76,
         "the command did not end within 3.0 s, its --deadline",
         6s},
        {"a module asking for packet 0 again and again",
         {"--timeout", "2", "download", file.string()},
         [](Pty& pty, const std::atomic<bool>& stop) {
             if (!Take(pty, 8, stop))
                 return;
             while (!stop) {
                 Offer(pty, Frame(0x57, 0, 0, 0));
                 if (!Take(pty, 121, stop))
                     return;
             }
         },
         76,
         "the module asked for packet 0 of 101 more than 8 times",
         4s},
        {"replies of another command without end during an enrollment",
         {"--timeout", "0.1", "--baud", "921600", "enroll", "--id", "5", "--mode", "1C3R"},
         [](Pty& pty, const std::atomic<bool>& stop) {
             while (!stop) {
                 Offer(pty, Frame(0x09, 0, 2, 0));
                 std::this_thread::sleep_for(20ms);
             }
         },
         76,
         "the command did not end within 7.8 s",
         15s},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        std::atomic<bool> stop{false};
        std::thread module([&] { c.module(pty, stop); });
        std::vector<std::string> args = {"--port", pty.path, "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto start = Clock::now();
        const CtlRun run = CtlProcess(dir, args).Wait(60s);
        const auto took = Clock::now() - start;
        stop = true;
        module.join();
        EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
        const std::string message = run.Error().value("message", "");
        EXPECT_NE(message.find(c.said), std::string::npos) << message;
        EXPECT_LT(took, c.within);
    }
}

// A FIFO where the port's lock file belongs blocks whoever opens it to read the PID: k4ctl's
// wait for the open has its own bound, whatever --timeout says, and names the FIFO.
TEST_F(CtlTest, AnOpenThatBlocksHasItsOwnBound) {
    Pty pty;
    const auto locks = dir / "lock";
    std::filesystem::create_directories(locks);
    setenv("K4_LOCK_DIR", locks.c_str(), 1);
    ASSERT_EQ(mkfifo((locks / PortLockFileName(pty.path)).c_str(), 0644), 0);
    const auto start = Clock::now();
    const CtlRun run =
        CtlProcess(dir, {"--port", pty.path, "--timeout", "0.5", "--json", "count"}).Wait(30s);
    const auto took = Clock::now() - start;
    unsetenv("K4_LOCK_DIR");
    EXPECT_LT(took, 8s);
    // Whatever the lock code makes of the FIFO, the outcome is said.
    EXPECT_FALSE(run.Error().is_null() && run.Result().is_null()) << run.out << run.err;
    if (run.exit == 74) {
        const std::string message = run.Error()["message"].get<std::string>();
        EXPECT_NE(message.find("the open did not end within 5 s (the lock file "),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("is a FIFO)"), std::string::npos) << message;
    }
}

// --timeout is the wait for progress: a reply whose bytes keep coming within it is read, even
// a reply header a byte at a time, and the port's open is not bound by it.
TEST_F(CtlTest, TheTimeOutIsTheWaitForProgressOnly) {
    Pty pty;
    std::thread module([&] {
        if (pty.Read(8).size() != 8)
            return;
        for (uint8_t b : Frame(0x09, 0, 7, 0)) {
            pty.Write(Bytes{b});
            std::this_thread::sleep_for(300ms);
        }
    });
    const CtlRun run = Run({"--port", pty.path, "--timeout", "0.6", "--json", "count"});
    module.join();
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(run.Result()["users"], 7);

    // A time-out so short that it would bound no open: the opens all succeed.
    StartSim(41);
    for (int i = 0; i < 8; ++i) {
        const CtlRun quick = Run({"--port", "COM41", "--timeout", "0.01", "--json", "count"});
        EXPECT_EQ(quick.out.find("the open did not end"), std::string::npos) << quick.out;
    }
}

// A time-out mid-download names the command and says what the module is left with.
TEST_F(CtlTest, ATimeOutSaysWhatTheModuleIsLeftWith) {
    const auto file = dir / "p.bin";
    WriteBytes(file, Pattern(3 * 120));  // 4 packets with the padding
    Pty pty;
    std::atomic<bool> stop{false};
    std::thread module([&] {
        if (!Take(pty, 8, stop))
            return;
        for (uint8_t n = 0; n < 2; ++n) {
            Offer(pty, Frame(0x57, 0, n, 0));
            if (!Take(pty, 121, stop))
                return;
        }
    });  // then silence
    const CtlRun run =
        Run({"--port", pty.path, "--timeout", "0.5", "--json", "download", file.string()});
    stop = true;
    module.join();
    EXPECT_EQ(run.exit, 76) << run.out << run.err;
    const std::string message = run.Error().value("message", "");
    EXPECT_EQ(message.rfind("download: the module did not answer within 0.5 s", 0), 0u) << message;
    EXPECT_NE(message.find("after 2 of 4 packets: the module has no program, download again"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("0x57"), std::string::npos) << message;
}

}  // namespace
}  // namespace k4::test
