// Sharing the port with other programs: a program that already has the device open, the UUCP
// lock files of the serial tools (a stale one taken over, a live one honoured), and a lock
// folder that cannot be used. Over real pseudo-terminals, with other programs as child
// processes.
#include "serial/port_lock.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "serial/internal/lock_file.h"
#include "serial/port_error.h"
#include "serial/serialport.h"
#include "serial/sync_link.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/temp_dir.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;

class PortLockTest : public ::testing::Test {
  protected:
    static constexpr unsigned kCom = 4;
    Pty pty;
    PathMap map{{{kCom, pty.path}}};
    TestOwner owner;
    CSerialPort port{map};
    TempDir lockDir{"k4lock"};

    void SetUp() override { setenv("K4_LOCK_DIR", lockDir.Path().c_str(), 1); }
    void TearDown() override {
        port.Close();
        unsetenv("K4_LOCK_DIR");
    }
    BOOL Open() { return port.Open(&owner, kCom, "baud=115200 parity=N data=8 stop=1", 7, 196608); }
    std::string LockFile() const { return lockDir.Path() + "/" + PortLockFileName(pty.path); }
    void WriteLock(const std::string& content) const {
        std::ofstream(LockFile(), std::ios::binary) << content;
    }
    std::string ReadLock() const {
        std::ifstream in(LockFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static long PidMaxPlusOne() {
        long max = 0;
        std::ifstream("/proc/sys/kernel/pid_max") >> max;
        return max + 1;
    }
    static std::string Pid(long pid) {
        char text[32];
        std::snprintf(text, sizeof text, "%10ld\n", pid);
        return text;
    }
};

TEST_F(PortLockTest, TheLockIsNamedAfterTheDeviceBelowDev) {
    const std::string pts = pty.path.substr(std::string("/dev/").size());
    EXPECT_EQ(PortLockFileName(pty.path), "LCK.." + pts.substr(0, 3) + "_" + pts.substr(4));
    EXPECT_EQ(PortLockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(PortLockFileName("/nowhere/ttyX9"), "LCK..ttyX9");
}

// A terminal program that opened the device before us would split the incoming bytes with us:
// the open is refused and the program named; once it is gone the port opens.
TEST_F(PortLockTest, AProgramThatAlreadyHasTheDeviceOpenIsNamed) {
    OtherProgram other("holder", pty.path);
    EXPECT_EQ(Open(), FALSE);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastOpenFailure().kind, PortErrorKind::Busy);
    EXPECT_EQ(port.LastOpenFailure().err, EBUSY);
    EXPECT_EQ(port.LastOpenFailure().device, pty.path);
    ASSERT_TRUE(port.LastOpenFailure().holder.has_value());
    EXPECT_EQ(port.LastOpenFailure().holder->pid, other.pid);
    EXPECT_EQ(port.LastOpenFailure().holder->program, "holder");
    const std::optional<PortHolder> found = FindPortHolder(pty.path);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, other.pid);
    EXPECT_FALSE(fs::exists(LockFile()));  // a refused open leaves no lock behind
    EXPECT_TRUE(owner.boxes.empty());

    other.End();
    EXPECT_EQ(FindPortHolder(pty.path), std::nullopt);
    EXPECT_EQ(Open(), TRUE);
    EXPECT_EQ(port.LastOpenFailure().kind, PortErrorKind::None);
    EXPECT_EQ(port.LastOpenFailure().err, 0);
}

// Every open that gives up after putting the device in the terminal's exclusive mode ends that
// mode first: left set, it would refuse every later opener (but root) until the far end is
// reset. Looked at with TIOCGEXCL on a descriptor opened beforehand.
TEST_F(PortLockTest, AnOpenThatGivesUpLeavesTheExclusiveModeOff) {
    const int watch = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watch, 0);
    auto exclusive = [&] {
        int on = -1;
        EXPECT_EQ(ioctl(watch, TIOCGEXCL, &on), 0);
        return on;
    };
    const struct {
        const char* what;
        std::function<PortError()> open;
        PortErrorKind kind;
    } cases[] = {
        // Our own descriptor `watch` is no holder: another program that opened the device
        // before us is, found in /proc after the exclusive mode was set.
        {"the window's port, another program has the device open",
         [&] {
             OtherProgram other("holder", pty.path);
             EXPECT_EQ(Open(), FALSE);
             return port.LastOpenFailure();
         },
         PortErrorKind::Busy},
        {"k4ctl's link, another program has the device open",
         [&] {
             OtherProgram other("holder", pty.path);
             SyncLink link;
             return link.Open(pty.path, 115200);
         },
         PortErrorKind::Busy},
        {"k4ctl's link, the line settings refused",
         [&] {
             SyncLink link;
             return link.Open(pty.path, 0);
         },
         PortErrorKind::Config},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PortError e = c.open();
        EXPECT_EQ(e.kind, c.kind) << PortErrorText(e);
        EXPECT_EQ(exclusive(), 0);
        EXPECT_FALSE(fs::exists(LockFile()));
    }
    close(watch);
}

// A process that holds the master side of the pseudo-terminal is the line's other end (a
// simulated module keeps the device side open too): no holder.
TEST_F(PortLockTest, TheFarEndOfAPseudoTerminalIsNoHolder) {
    OtherProgram farEnd("farend", pty.path, true);
    EXPECT_EQ(FindPortHolder(pty.path), std::nullopt);
    EXPECT_EQ(Open(), TRUE);
}

// The lock of a process that has ended is taken over; ours goes when the port is closed.
TEST_F(PortLockTest, AStaleLockOfADeadProcessIsTakenOver) {
    const struct {
        const char* what;
        std::string content;
    } stale[] = {
        {"dead PID", Pid(DeadPid())},
        {"no PID at all", "garbage\n"},
        {"empty", ""},
        {"PID 4294967295 (-1 to kill)", "4294967295\n"},
        {"PID 4294967297 (init to kill)", "4294967297\n"},
        {"PID 1", Pid(1)},
        {"a PID above pid_max", Pid(PidMaxPlusOne())},
        {"a number beyond any integer", "99999999999999999999999\n"},
    };
    for (const auto& c : stale) {
        SCOPED_TRACE(c.what);
        WriteLock(c.content);
        ASSERT_EQ(Open(), TRUE);
        EXPECT_EQ(ReadLock(), Pid(getpid()));
        struct stat st {};
        ASSERT_EQ(stat(LockFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        ASSERT_EQ(port.StartMonitor(), TRUE);
        port.Close();
        EXPECT_TRUE(Eventually([&] { return !port.MonitorAlive(); }));
        EXPECT_FALSE(fs::exists(LockFile()));
    }
}

// The lock of a live program is honoured, in the text form and in the older binary one.
TEST_F(PortLockTest, ALiveLockIsHonoured) {
    OtherProgram minicom("minicom");
    int32_t binary = minicom.pid;
    const std::string forms[] = {Pid(minicom.pid),
                                 std::string(reinterpret_cast<const char*>(&binary), 4)};
    for (const std::string& content : forms) {
        WriteLock(content);
        EXPECT_EQ(Open(), FALSE);
        EXPECT_EQ(port.LastOpenFailure().kind, PortErrorKind::Busy);
        EXPECT_EQ(port.LastOpenFailure().err, EBUSY);
        ASSERT_TRUE(port.LastOpenFailure().holder.has_value());
        EXPECT_EQ(port.LastOpenFailure().holder->pid, minicom.pid);
        EXPECT_EQ(port.LastOpenFailure().holder->program, "minicom");
        const std::optional<PortHolder> found = FindPortHolder(pty.path);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->program, "minicom");
        EXPECT_EQ(ReadLock(), content);
    }
    minicom.End();
    EXPECT_EQ(Open(), TRUE);
    EXPECT_EQ(ReadLock(), Pid(getpid()));
}

// A binary PID whose first byte is an ASCII digit (21558 is "6T\0\0") is still the binary PID,
// not PID 6 read as text. Programs are started until one has such a PID.
TEST_F(PortLockTest, ABinaryPidStartingWithADigitIsNotReadAsText) {
    std::unique_ptr<OtherProgram> minicom;
    for (int tries = 0; tries < 4096; ++tries) {
        minicom = std::make_unique<OtherProgram>("minicom");
        const int low = minicom->pid & 0xFF;
        if (low >= '0' && low <= '9')
            break;
        minicom.reset();
    }
    ASSERT_NE(minicom, nullptr) << "no PID with a digit for its low byte came up";
    const int32_t binary = minicom->pid;
    WriteLock(std::string(reinterpret_cast<const char*>(&binary), 4));
    EXPECT_EQ(Open(), FALSE);
    ASSERT_TRUE(port.LastOpenFailure().holder.has_value());
    EXPECT_EQ(port.LastOpenFailure().holder->pid, minicom->pid);
    EXPECT_EQ(port.LastOpenFailure().holder->program, "minicom");
}

// A lock folder that is missing or no folder: no lock is taken, the port opens, and the look
// through /proc still finds another program.
TEST_F(PortLockTest, AnUnusableLockFolderDoesNotStopTheOpen) {
    const std::string file = lockDir.Path() + "/plain-file";
    std::ofstream(file) << "x";
    for (const std::string& dir : {lockDir.Path() + "/missing", file}) {
        SCOPED_TRACE(dir);
        setenv("K4_LOCK_DIR", dir.c_str(), 1);
        ASSERT_EQ(Open(), TRUE);
        port.Close();
        {
            OtherProgram other("holder", pty.path);
            EXPECT_EQ(Open(), FALSE);
            EXPECT_EQ(port.LastOpenFailure().kind, PortErrorKind::Busy);
            EXPECT_EQ(port.LastOpenFailure().err, EBUSY);
        }
    }
    EXPECT_FALSE(fs::exists(lockDir.Path() + "/missing"));
}

// Anyone may put something in a shared lock folder under a port's lock name. Whatever is no
// regular file of a lock's size is no lock: both front ends' opens (the window's port and
// k4ctl's link) return at once, refuse the port and say what is there and whose it is; it is
// left where it is. A FIFO with no writer would block a plain open for ever.
TEST_F(PortLockTest, SomethingInTheLockFolderThatIsNoLockRefusesThePortWithoutBlocking) {
    const std::string target = lockDir.Path() + "/elsewhere";
    std::ofstream(target) << Pid(getppid());
    const struct {
        const char* what;
        std::function<int(const std::string&)> make;
    } cases[] = {
        {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0666); }},
        {"a link to a lock",
         [&](const std::string& p) { return symlink(target.c_str(), p.c_str()); }},
        {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0755); }},
        {"a device",
         [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)); }},
        {"a file far too big for a lock",
         [](const std::string& p) {
             std::ofstream(p) << Pid(1) << std::string(4096, ' ');
             return 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(LockFile()), 0) << std::strerror(errno);
        // Another user's (daemon, uid 1): the message names the owner, not us.
        ASSERT_EQ(lchown(LockFile().c_str(), 1, 1), 0);
        const std::string expected =
            pty.path + ": the lock folder holds something that is not a lock: " + LockFile() +
            ", owned by daemon";

        BOOL opened = TRUE;
        MustReturn([&] { opened = Open(); }, "opening the window's port");
        EXPECT_EQ(opened, FALSE);
        EXPECT_EQ(port.LastOpenFailure().kind, PortErrorKind::Busy);
        EXPECT_EQ(PortErrorText(port.LastOpenFailure()), expected);

        SyncLink link;
        PortError linkError;
        MustReturn([&] { linkError = link.Open(pty.path, 115200); }, "opening k4ctl's link");
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(linkError.kind, PortErrorKind::Busy);
        EXPECT_EQ(PortErrorText(linkError), expected);
        MustReturn([&] { (void)FindPortHolder(pty.path); }, "looking for the holder");

        struct stat st {};
        EXPECT_EQ(lstat(LockFile().c_str(), &st), 0);  // left where it is
        std::error_code ec;
        fs::remove_all(LockFile(), ec);
    }
    EXPECT_EQ(Open(), TRUE);
    EXPECT_EQ(ReadLock(), Pid(getpid()));
}

// Our lock is written under a new name first. FIFOs planted under every name a taker could
// have predicted (the PID and a count) must not catch it: the new file is created exclusively,
// under a name nobody knows beforehand.
TEST_F(PortLockTest, FifosUnderPredictableNamesDoNotCatchTheTaker) {
    const std::string self = std::to_string(getpid());
    for (int n = 0; n < 10000; ++n)
        ASSERT_EQ(
            mkfifo((lockDir.Path() + "/LTMP." + self + "." + std::to_string(n)).c_str(), 0666), 0);
    BOOL opened = FALSE;
    MustReturn([&] { opened = Open(); }, "opening the port");
    EXPECT_EQ(opened, TRUE);
    EXPECT_EQ(ReadLock(), Pid(getpid()));
}

// Many processes find the same stale lock at once. Exactly one takes it over, the lock file
// names that one, and every other one is told it is busy and by whom. A taker that removed the
// winner's fresh lock after reading the stale PID would leave the port held with no lock, or a
// lock naming a loser.
TEST_F(PortLockTest, OfManyTakersOfAStaleLockExactlyOneWinsAndTheLockNamesIt) {
    constexpr int kTakers = 20;
    constexpr int kRounds = 60;
    struct Told {
        int32_t pid;
        int32_t outcome;
        int32_t holder;
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteLock(round % 2 ? Pid(DeadPid()) : "no pid\n");
        int go[2], told[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(told), 0);
        std::vector<pid_t> takers;
        for (int i = 0; i < kTakers; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                close(told[0]);
                char c;
                (void)!read(go[0], &c, 1);  // all start when the parent closes its end
                PortLock::Result r = PortLock::Acquire(pty.path);
                const Told t{static_cast<int32_t>(getpid()), static_cast<int32_t>(r.outcome),
                             r.holder ? static_cast<int32_t>(r.holder->pid) : 0};
                (void)!write(told[1], &t, sizeof t);
                for (;;) pause();  // a winner holds its lock until it is ended
            }
            ASSERT_GT(pid, 0);
            takers.push_back(pid);
        }
        close(go[0]);
        close(told[1]);
        close(go[1]);
        std::vector<Told> results;
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (results.size() < kTakers && std::chrono::steady_clock::now() < deadline) {
            pollfd in{told[0], POLLIN, 0};
            if (poll(&in, 1, 100) <= 0)
                continue;
            Told t{};
            if (read(told[0], &t, sizeof t) != sizeof t)
                break;
            results.push_back(t);
        }
        close(told[0]);
        const std::string lock = ReadLock();
        for (pid_t pid : takers) kill(pid, SIGKILL);
        for (pid_t pid : takers) waitpid(pid, nullptr, 0);

        ASSERT_EQ(results.size(), static_cast<size_t>(kTakers));
        std::vector<int32_t> winners;
        for (const Told& t : results)
            if (t.outcome == static_cast<int32_t>(PortLock::Outcome::Taken))
                winners.push_back(t.pid);
        ASSERT_EQ(winners.size(), 1u);
        EXPECT_EQ(lock, Pid(winners[0]));
        for (const Told& t : results) {
            if (t.pid == winners[0])
                continue;
            EXPECT_EQ(t.outcome, static_cast<int32_t>(PortLock::Outcome::Busy)) << t.pid;
            EXPECT_EQ(t.holder, winners[0]) << t.pid;
        }
    }
}

}  // namespace
}  // namespace k4::test
