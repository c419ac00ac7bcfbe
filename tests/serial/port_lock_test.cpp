// Sharing the port with other programs: a program that already has the device open, the UUCP
// lock files of the serial tools (a stale one taken over, a live one honoured), and a lock
// folder that cannot be used. Over real pseudo-terminals, with other programs as child
// processes.
#include "serial/port_lock.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "serial/serialport.h"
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
    static std::string Pid(long pid) {
        char text[16];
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

}  // namespace
}  // namespace k4::test
