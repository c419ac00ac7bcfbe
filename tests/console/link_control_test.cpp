// Port discovery and the "ComPort Init" group: the list of ports, opening, closing and
// re-opening the link.
#include "console/link_control.h"

#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/format.h"
#include "console/console_state.h"
#include "console/control_ids.h"
#include "serial/internal/termios2.h"
#include "serial/port_lock.h"
#include "serial/system_port_map.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;

// Registry-like values, in the order given.
class ValuesMap : public PortMap {
  public:
    // Set by each case before the scan. The same number may appear under several names, which a
    // map keyed by number could not express.
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::pair<std::string, std::string>> Values() const override { return values; }
    // No number leads to a device here, which is enough because the scan cases only read the list
    // and never open a port.
    std::string DevicePath(unsigned) const override { return {}; }
};

// One run of the scan: the name and data pairs it is given, and the port numbers expected in their
// final order. The text in what is printed when a case fails.
struct ScanCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<int> numbers;
};

// Gives every data string its own device name, so only the data can repeat: {"COM7", "COM7"}
// becomes \Device\Serial0 and \Device\Serial1, both holding COM7.
std::vector<std::pair<std::string, std::string>> Devices(const std::vector<std::string>& data) {
    std::vector<std::pair<std::string, std::string>> v;
    for (size_t i = 0; i < data.size(); ++i)
        v.emplace_back("\\Device\\Serial" + std::to_string(i), data[i]);
    return v;
}

// The cases pin down the order of the steps. A number is dropped only if it equals the last one
// accepted, and this happens before sorting: 12, 4, 12 keeps both twelves and ends as 4, 12, 12. A
// value skipped for its name does not count as lying between, so 7, (3), 7 ends as a single 7.
TEST(ScanComPorts, ParsesDedupesAndSortsTheValues) {
    std::vector<std::string> many;
    // Counts down so that the limit and the sort can be told apart. Taking the first 20 found
    // keeps 25 to 6; sorting before cutting would leave 1 to 20 instead.
    for (int n = 25; n >= 1; --n) many.push_back("COM" + std::to_string(n));
    const ScanCase cases[] = {
        {"repeats apart stay", Devices({"COM12", "COM4", "COM12"}), {4, 12, 12}},
        {"adjacent repeats go", Devices({"COM7", "COM7"}), {7}},
        {"a repeat after a skipped value goes",
         {{"\\Device\\A", "COM7"}, {"\\Serial\\B", "COM3"}, {"\\Device\\C", "COM7"}},
         {7}},
        {"names without Device are ignored",
         {{"\\Serial0", "COM3"}, {"\\device\\x", "COM8"}, {"\\Device\\y", "COM5"}},
         {5}},
        {"numbers above 99", Devices({"COM123", "COM1000", "COM99"}), {99, 123, 1000}},
        {"values that are not COM and digits",
         Devices({"COM", "COMx", "COM1a", "XYZ7", "", "com3", "COM-1", "COM0", "COM2"}),
         {2}},
        {"at most 20, the first ones found",
         Devices(many),
         {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        FakeHost host;
        FakePort fakePort;
        ConsoleState cs(host, fakePort);
        ValuesMap map;
        map.values = c.values;
        CSerialPort port(map);
        LinkControl link(cs, port, map, nullptr);
        // Acts as a guard value: with 25 ports offered, a scan that wrote past the end of the list
        // would change it.
        cs.m_nPortNumber = 777;  // the field after the list
        link.ScanComPorts();
        // Built from the first m_nPortCount entries, so a wrong count fails just as a wrong number
        // or order does.
        EXPECT_EQ(std::vector<int>(cs.m_aPortNumbers, cs.m_aPortNumbers + cs.m_nPortCount),
                  c.numbers)
            << c.what;
        EXPECT_EQ(cs.m_nPortNumber, 777) << c.what;
    }
}

// The main window's lists as it fills them at start, and a port list from the scan.
void FillLists(FakeHost& host, const ConsoleState& cs) {
    // Empties the list before adding, so a list filled earlier does not keep its old items, and
    // then selects by zero-based index.
    auto fill = [&](int id, std::vector<std::string> items, int sel) {
        host.ResetContent(id);
        for (auto& i : items) host.AddString(id, i);
        host.SetCurSel(id, sel);
    };
    // Taken from the scan's result in the same order, so the index selected in the list is also an
    // index into m_aPortNumbers. ScanComPorts must therefore have run first.
    std::vector<std::string> ports;
    for (int i = 0; i < cs.m_nPortCount; ++i)
        ports.push_back("COM" + std::to_string(cs.m_aPortNumbers[i]));
    fill(IDC_COMBO_PORT, ports, 0);
    // Index 4 is "115200". With the selections below, the starting definition is 115200, NONE, 8
    // data bits and 1 stop bit.
    fill(IDC_COMBO_BAUD,
         {"9600", "19200", "38400", "57600", "115200", "230400", "256000", "921600"}, 4);
    fill(IDC_COMBO_PARITY, {"NONE", "EVEN", "ODD"}, 0);
    fill(IDC_COMBO_DATABITS, {"5", "6", "7", "8"}, 3);
    fill(IDC_COMBO_STOPBITS, {"1", "1.5", "2"}, 0);
    // Tests of a failed opening expect this caption to be unchanged, so it has to be there from
    // the start.
    host.SetWindowText(IDC_BTN_OPEN, "Open");
}

// Calls OpenLink directly, with COM3 mapped straight to a pseudo-terminal. The members are built
// in the order declared, and each one uses those above it: the map needs the path of pty, the port
// needs the map, and the link needs them all. Keep that order when adding members.
class OpenLinkTest : public ::testing::Test {
  protected:
    Pty pty;
    PathMap map{{{3, pty.path}}};
    TestOwner owner;
    FakeHost host;
    CSerialPort port{map};
    ConsoleState cs{host, port};
    LinkControl link{cs, port, map, &owner};

    void SetUp() override {
        link.ScanComPorts();
        FillLists(host, cs);
    }
};

// The four texts chosen in the lists, followed by the values the port must then report.
struct DefinitionCase {
    const char *baud, *parity, *data, *stop;
    uint32_t rate;
    uint8_t parityCode, byteSize, stopBits;
};

TEST_F(OpenLinkTest, OpensTheChosenPortWithTheLineDefinitionOfTheLists) {
    const DefinitionCase cases[] = {
        {"115200", "NONE", "8", "1", 115200, NOPARITY, 8, ONESTOPBIT},
        {"9600", "EVEN", "7", "2", 9600, EVENPARITY, 7, TWOSTOPBITS},
        {"256000", "ODD", "5", "1.5", 256000, ODDPARITY, 5, ONE5STOPBITS},
    };
    // The port is not closed between cases, so from the second one on OpenLink is called on an
    // open port and must still bring the new definition into force.
    for (const auto& c : cases) {
        host.Select(IDC_COMBO_BAUD, c.baud);
        host.Select(IDC_COMBO_PARITY, c.parity);
        host.Select(IDC_COMBO_DATABITS, c.data);
        host.Select(IDC_COMBO_STOPBITS, c.stop);
        ASSERT_TRUE(link.OpenLink());
        EXPECT_EQ(cs.m_nPortNumber, 3);
        const DCB dcb = port.LineSettings();
        EXPECT_EQ(dcb.BaudRate, c.rate);
        EXPECT_EQ(dcb.Parity, c.parityCode);
        EXPECT_EQ(dcb.ByteSize, c.byteSize);
        EXPECT_EQ(dcb.StopBits, c.stopBits);
        // These two do not depend on the lists and stay the same for every definition.
        EXPECT_EQ(port.WatchMask(), 7u);
        EXPECT_EQ(port.OutBufferSize(), 196608u);
        EXPECT_TRUE(port.MonitorAlive());
    }
    EXPECT_TRUE(owner.boxes.empty());
}

// The last of the seven places is taken by the terminating zero, so six characters survive:
// "1152009" is read as "115200" and the trailing 9 is lost.
TEST_F(OpenLinkTest, ListTextsAreReadThroughASevenCharacterBuffer) {
    host.AddString(IDC_COMBO_BAUD, "1152009");
    host.Select(IDC_COMBO_BAUD, "1152009");
    ASSERT_TRUE(link.OpenLink());
    EXPECT_EQ(port.LineSettings().BaudRate, 115200u);
}

// Each condition is tried alone: first no selection while a port is listed, then a valid selection
// while the count is zero. Either must be enough to refuse.
TEST_F(OpenLinkTest, NothingToOpenWithoutPortsOrSelection) {
    host.SetCurSel(IDC_COMBO_PORT, -1);
    EXPECT_FALSE(link.OpenLink());
    cs.m_nPortCount = 0;
    host.SetCurSel(IDC_COMBO_PORT, 0);
    EXPECT_FALSE(link.OpenLink());
    EXPECT_FALSE(port.IsOpen());
}

// The status log explains a port held by another program and one the user may not open;
// every other failure is left to the label "ERROR".
TEST(OpenFailureStatus, SaysWhoHoldsThePortOrThatItIsRefusedAndNothingElse) {
    using enum PortErrorKind;
    // A path that does not exist, so no owner or group can be looked up and the permission text
    // stays in its short form.
    const std::string dev = "/dev/k4-no-such-tty";
    // The error number matters as well as the kind: Busy with EBUSY is explained but Busy with
    // EWOULDBLOCK is not, and NoPermission is explained for EACCES and EPERM but not for EROFS. An
    // empty expected text means nothing is added to the log. With no holder known the text speaks
    // of a program that cannot be seen, and with no device path the brackets are left out.
    const struct {
        PortError failure;
        std::string status;
    } cases[] = {
        {{Busy, EBUSY, "/proc", PortHolder{612, "ModemManager"}, "/dev/ttyUSB0", {}, {}},
         "\r\nCOM7 (/dev/ttyUSB0) is in use by ModemManager (pid 612)."},
        {{Busy, EBUSY, "lock file", PortHolder{77, ""}, "/dev/ttyUSB0", {}, {}},
         "\r\nCOM7 (/dev/ttyUSB0) is in use by another program (pid 77)."},
        {{Busy, EBUSY, "flock()", {}, "/dev/ttyUSB0", {}, {}},
         "\r\nCOM7 (/dev/ttyUSB0) is in use by a program this account cannot see."},
        {{Busy, EBUSY, "flock()", {}, {}, {}, {}},
         "\r\nCOM7 is in use by a program this account cannot see."},
        {{Busy,
          EBUSY,
          "lock file",
          {},
          "/dev/ttyUSB0",
          NotALock{"/run/lock/LCK..ttyUSB0", "eve"},
          {}},
         "\r\nCOM7 (/dev/ttyUSB0): the lock folder holds something that is not a lock: "
         "/run/lock/LCK..ttyUSB0, owned by eve."},
        // No device to look at: the refusal alone.
        {{NoPermission, EACCES, "open()", {}, dev, {}, {}},
         "\r\nCOM7 (" + dev + "): permission denied."},
        {{NoPermission, EPERM, "open()", {}, dev, {}, {}},
         "\r\nCOM7 (" + dev + "): permission denied."},
        {{NoPermission, EACCES, "fstat()", {}, "/dev/pts/5", {}, "mallory"},
         "\r\nCOM7 (/dev/pts/5): /dev/pts/5 belongs to another account (mallory), not to this "
         "account or root: not used."},
        {{NoPermission, EROFS, "open()", {}, dev, {}, {}}, ""},
        {{Busy, EWOULDBLOCK, "open()", {}, dev, {}, {}}, ""},
        {{Missing, ENOENT, "open()", {}, dev, {}, {}}, ""},
        {{Missing, ENODEV, "DevicePath()", {}, {}, {}, {}}, ""},
        {{NotATerminal, ENOTTY, "ioctl(TCGETS2)", {}, "/dev/null", {}, {}}, ""},
        {{Io, EINVAL, "Open()", {}, {}, {}, {}}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // The cases carry no name of their own, so the error's text identifies the one that
        // failed.
        SCOPED_TRACE(PortErrorText(c.failure));
        EXPECT_EQ(OpenFailureStatus(7, c.failure), c.status);
    }
}

// The whole group against a pseudo-terminal reached through a virtual port link.
class OpenCloseTest : public ::testing::Test {
  protected:
    TempDir runtime{"k4serial"};
    Pty pty;
    TestOwner owner;
    FakeHost host;
    SystemPortMap map;
    CSerialPort port{map};
    ConsoleState cs{host, port};
    LinkControl link{cs, port, map, &owner};
    std::vector<Received> log;

    static constexpr unsigned kCom = 9;

    // The variable must be set before the first call of VirtualPortDir(), so that the folder and
    // link are made below the temporary directory. The link must exist before the scan, and the
    // scan must run before the lists are filled from it.
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        fs::create_directories(VirtualPortDir());
        fs::create_symlink(pty.path, VirtualPortDir() + "/COM" + std::to_string(kCom));
        link.ScanComPorts();
        FillLists(host, cs);
        // Chosen by text and not by index, because the machine's own ports may be in the list too.
        host.Select(IDC_COMBO_PORT, "COM" + std::to_string(kCom));
    }
    // Some tests end with the link open. Closing here happens while every member is still alive.
    void TearDown() override { port.Close(); }
    // Reads eight bytes at the far end, the length of one command frame.
    std::vector<uint8_t> Sent() { return pty.Read(8); }
};

TEST_F(OpenCloseTest, OpeningClearsTheLogsAndAsksForTheUserCount) {
    cs.AppendStatus("old status");
    cs.AppendReturn("old return");
    // Set beforehand so that the zero expected below shows that opening resets it.
    cs.m_bUserCountQuery = 1;
    link.OnOpenClose();
    // Between the two F5 marks stand the command code 09, four zero bytes and the check byte,
    // which is 09 here because the other bytes are zero.
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{0xF5, 0x09, 0x00, 0x00, 0x00, 0x00, 0x09, 0xF5}));
    // The exact match shows the order: the old text is emptied first and the command is logged
    // afterwards. The other way round, the log would lose the command.
    EXPECT_EQ(cs.m_strStatus.str(), "Send commands:\r\n\tF5 09 00 00 00 00 09 F5 ");
    EXPECT_EQ(cs.m_strReturnData.str(), "");
    EXPECT_EQ(cs.m_bUserCountQuery, 0);
    EXPECT_EQ(cs.m_bPortOpened, 1);
    EXPECT_EQ(cs.m_nPortNumber, static_cast<int>(kCom));
    EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Close");
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");

    link.OnOpenClose();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(cs.m_bPortOpened, 0);
    EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Open");
    // Closing leaves a single space in the label, which differs from the empty text it has before
    // the first opening.
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), " ");

    // Written while the link is closed; it must be gone after the next opening, so the logs are
    // emptied every time and not just the first.
    cs.AppendStatus("between");
    link.OnOpenClose();
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{0xF5, 0x09, 0x00, 0x00, 0x00, 0x00, 0x09, 0xF5}));
    EXPECT_EQ(cs.m_strStatus.str(), "Send commands:\r\n\tF5 09 00 00 00 00 09 F5 ");
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
}

TEST_F(OpenCloseTest, AFailedOpeningShowsErrorAndChangesNothingElse) {
    // A flock() lock belongs to the open file description and not to the process, so the port's
    // own opening of the same device conflicts with this one even though both are in this process.
    const int held = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    cs.AppendStatus("kept");
    link.OnOpenClose();
    close(held);
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "ERROR");
    EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Open");
    EXPECT_EQ(cs.m_bPortOpened, 0);
    EXPECT_FALSE(port.IsOpen());
    // Only the reason is added; the holder is this very process, named as such.
    EXPECT_EQ(cs.m_strStatus.str(),
              StrFormat("kept\r\nCOM9 (%s) is in use by %s (pid %ld).", pty.path.c_str(),
                        ProcessName(getpid()).c_str(), static_cast<long>(getpid())));
    // The failure is reported by the label and the log alone; no message box appears through
    // either the host or the owner.
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(owner.boxes.empty());
}

// A terminal program (or ModemManager) that opened the device first: "ERROR", and the status
// log says who holds the port.
TEST_F(OpenCloseTest, APortInUseNamesItsHolder) {
    OtherProgram other("ModemManager", pty.path);
    cs.AppendStatus("kept");
    link.OnOpenClose();
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "ERROR");
    EXPECT_EQ(cs.m_bPortOpened, 0);
    EXPECT_EQ(cs.m_strStatus.str(), "kept\r\nCOM9 (" + pty.path +
                                        ") is in use by ModemManager (pid " +
                                        std::to_string(other.pid) + ").");
    // The holder has to be gone before the second attempt, which shows that the same link object
    // recovers from a failed opening.
    other.End();
    link.OnOpenClose();
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
}

// A device the user may not open: "ERROR" as before, and the status log says which group may
// open it and how to join it. Run as another user (nobody) in a child process, which needs root.
TEST_F(OpenCloseTest, APortTheUserMayNotOpenNamesTheGroupThatMay) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to try the port as another user";
    const group* dialout = getgrnam("dialout");
    const passwd* nobody = getpwnam("nobody");
    if (!dialout || !nobody)
        GTEST_SKIP() << "no group dialout or user nobody here";
    // Root and the group dialout may open the device and others may not, so nobody is refused and
    // dialout is the group to name. The runtime folder is made passable for the child to reach the
    // COM9 link, but stays closed to writing by others.
    ASSERT_EQ(chown(pty.path.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(pty.path.c_str(), 0660), 0);
    ASSERT_EQ(chmod(runtime.Path().c_str(), 0755), 0);

    // Expectations evaluated in the child would not count in the parent's test result, so the
    // child sends back a text and the parent compares it.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // The order matters: after setuid() the process no longer has the right to change its
        // groups. The supplementary groups are dropped as well, since one of them could grant
        // access to the device. Exit code 3 marks a failed switch of user.
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0)
            _exit(3);
        // Works on the child's own copy of the fixture, so the parent's link and logs stay as they
        // were.
        link.OnOpenClose();
        const std::string report = host.GetWindowText(IDC_LABEL_PORT_STATUS) + "|" +
                                   cs.m_strStatus.str() + "|" + std::to_string(host.boxes.size());
        (void)!write(out[1], report.data(), report.size());
        // Leaves without running destructors or exit handlers, so the child neither removes the
        // temporary directory the parent still uses nor carries on with the remaining tests.
        _exit(0);
    }
    // While the parent holds the writing end, read() never reports the end of the data and the
    // loop below would not finish.
    close(out[1]);
    std::string report;
    char buf[1024];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // Called after the pipe has been read to its end, so the child cannot be stuck writing while
    // the parent waits for it.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The three parts are the label, the status log and the number of message boxes, which must be
    // 0.
    EXPECT_EQ(report, "ERROR|\r\nCOM9 (" + pty.path +
                          "): permission denied. Members of the group dialout may use it. Join "
                          "it with\r\n\tsudo usermod -aG dialout nobody\r\nand log out and in "
                          "again.|0");
}

// A virtual port folder that others may write to is not used: its ports are not listed, and
// the status log says why and what to do.
TEST(ScanComPorts, AVirtualPortFolderOthersMayWriteToIsNotListedAndTheStatusLogSaysWhy) {
    TempDir runtime{"k4serial"};
    Pty pty;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    const std::string own = runtime.Path() + "/k4tool";
    fs::create_directories(VirtualPortDir());
    // Done after the folders are created, and it gives the mode 0777 quoted in the expected
    // message. The COM9 link itself leads to a working terminal, so only the folder's mode can
    // keep it off the list.
    fs::permissions(own, fs::perms::all);
    fs::create_symlink(pty.path, VirtualPortDir() + "/COM9");
    FakeHost host;
    SystemPortMap map;
    CSerialPort port{map};
    ConsoleState cs{host, port};
    LinkControl link{cs, port, map, nullptr};
    link.ScanComPorts();
    // Removed before the checks, so later tests in this process do not inherit the folder even if
    // one of them fails.
    unsetenv("XDG_RUNTIME_DIR");
    // Ports of the machine may be listed as well, so the test asks only that 9 is missing and not
    // that the list is empty.
    for (int i = 0; i < cs.m_nPortCount; ++i) EXPECT_NE(cs.m_aPortNumbers[i], 9);
    EXPECT_EQ(cs.m_strStatus.str(), "\r\nvirtual ports are not used: " + own +
                                        " may be written by others (mode 0777); if nobody else "
                                        "uses it, chmod 700 " +
                                        own + "\r\n");
}

TEST_F(OpenCloseTest, ASettingChangeReopensAnOpenLinkAtOnceAndSendsNothing) {
    host.Select(IDC_COMBO_BAUD, "9600");
    link.OnLineSettingChange();  // closed: nothing happens until the next opening
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Open");
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "");

    host.Select(IDC_COMBO_BAUD, "115200");
    link.OnOpenClose();
    ASSERT_EQ(Sent().size(), 8u);
    // Kept for comparison: unlike OnOpenClose, a re-open must neither empty the logs nor add a
    // command to them.
    const std::string status = cs.m_strStatus.str();
    cs.AppendReturn("reply");

    host.Select(IDC_COMBO_BAUD, "9600");
    link.OnLineSettingChange();
    termios2 t{};
    // The line settings belong to the terminal and not to one descriptor, so the fixture's own
    // slave descriptor shows what the port has set.
    ASSERT_TRUE(GetTermios2(pty.slave, t));
    EXPECT_EQ(t.c_ospeed, 9600u);
    EXPECT_EQ(cs.m_strStatus.str(), status);
    EXPECT_EQ(cs.m_strReturnData.str(), "reply");
    EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Close");
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    EXPECT_EQ(cs.m_bPortOpened, 1);
    // The new monitor carries the line (it purges the port as it starts, so a byte may need a
    // second try); nothing was sent on the re-open.
    for (int i = 0; i < 50 && ReceivedBytes(log).empty(); ++i) {
        pty.Write("z");
        if (owner.WaitWake(100ms)) {
            // Hands over what the port has waiting; the bytes are copied into the log, where
            // ReceivedBytes() and Count() look for them.
            port.DispatchPortMessage([&](const PortMessage& m) {
                log.push_back({m.message, m.portNumber, {m.bytes.begin(), m.bytes.end()}, m.text});
            });
        }
    }
    EXPECT_FALSE(ReceivedBytes(log).empty());
    // Checked from both sides: the port reported no finished write, and nothing arrived at the far
    // end.
    EXPECT_EQ(Count(log, WM_PORT_WRITTEN), 0);
    EXPECT_TRUE(pty.ReadAvailable().empty());

    // The port has gone away: the re-open fails and the link counts as closed.
    fs::remove(VirtualPortDir() + "/COM" + std::to_string(kCom));
    host.Select(IDC_COMBO_BAUD, "19200");
    link.OnLineSettingChange();
    EXPECT_EQ(cs.m_bPortOpened, 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "ERROR");
    EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Open");
}

}  // namespace
}  // namespace k4::test
