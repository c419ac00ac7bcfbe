// The window logic on a real pseudo-terminal: opening the link, the module's replies coming
// back through the port's hand-over, and the link following a baud-rate change.
#include <termios.h>

#include "console/ck4_tooldlg.h"
#include "console/control_ids.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/fake_host.h"

namespace k4::test {
namespace {

std::vector<uint8_t> Frame(int code, int p1, int p2, int p3) {
    auto f = MakeCommandFrame(code, p1, p2, p3);
    return {f.begin(), f.end()};
}

class LinkTest : public ::testing::Test {
  protected:
    LinkTest() { dlg.OnInitDialog(); }
    ~LinkTest() override {
        if (dlg.m_bPortOpened)
            MustReturn([&] { dlg.OnCommand(IDC_BTN_OPEN); }, "closing");
    }

    // Hands the port's messages to the window logic until pred() holds.
    bool PumpUntil(const std::function<bool()>& pred) {
        while (!pred()) {
            if (!owner.WaitWake())
                return false;
            dlg.OnPortWake();
        }
        return true;
    }
    // The 8 bytes of the next frame at the far end. The monitor waits in the hand-over after
    // each event it reports, so the messages are handed on while waiting.
    std::string ReadFrame() {
        std::vector<uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (got.size() < 8 && std::chrono::steady_clock::now() < deadline) {
            for (uint8_t b : pty.ReadAvailable()) got.push_back(b);
            if (owner.WaitWake(10ms))
                dlg.OnPortWake();
        }
        return Hex(got);
    }
    bool StatusHas(const std::string& text) {
        return dlg.m_strStatus.str().find(text) != std::string::npos;
    }
    void Open() {
        dlg.OnCommand(IDC_BTN_OPEN);
        ASSERT_EQ(dlg.m_bPortOpened, 1);
        ASSERT_EQ(ReadFrame(), "F5 09 00 00 00 00 09 F5");
    }

    Pty pty;
    PathMap portMap{{{1, pty.path}}};
    TestOwner owner;
    FakeHost host;
    CK4_toolDlg dlg{host, portMap, &owner};
};

TEST_F(LinkTest, OpeningAsksForTheModuleAndShowsItsReply) {
    ASSERT_EQ(host.ctl(IDC_COMBO_PORT).items, std::vector<std::string>{"COM1"});
    Open();
    EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Close");
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    pty.Write(Frame(CMD_USER_COUNT, 0, 3, 0));
    ASSERT_TRUE(PumpUntil([&] { return StatusHas("The K-4 is in normal mode!"); }));
    EXPECT_EQ(dlg.m_strReturnData.str(),
              "Return data of command 09:\r\nF5 09 00 03 00 00 0A F5 \r\n");
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(LinkTest, LinkFollowsAConfirmedBaudRateChange) {
    Open();
    host.baudAnswers.push_back(std::pair{3, true});  // "57600", Forever
    dlg.OnCommand(IDC_BTN_SET_BAUD);
    ASSERT_EQ(ReadFrame(), "F5 21 00 04 01 00 24 F5");
    pty.Write(Frame(CMD_SET_BAUD, 0, 4, 0));
    ASSERT_TRUE(PumpUntil([&] { return g_bBaudSetOk == 1; }));
    EXPECT_TRUE(StatusHas("\r\nSet baudrate successfully!"));

    const uint64_t session = dlg.LinkSession();
    const std::string status = dlg.m_strStatus.str();
    ASSERT_EQ(host.timers.count(TIMER_BAUD_FOLLOW), 1u);
    dlg.OnTimer(TIMER_BAUD_FOLLOW);
    EXPECT_TRUE(host.timers.empty());
    EXPECT_NE(dlg.LinkSession(), session);
    EXPECT_EQ(host.GetLBText(IDC_COMBO_BAUD, host.GetCurSel(IDC_COMBO_BAUD)), "57600");
    EXPECT_EQ(dlg.m_bPortOpened, 1);
    EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Close");
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    EXPECT_EQ(dlg.m_strStatus.str(), status);  // a re-open neither empties nor sends

    termios t{};
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B57600);

    // The re-opened link carries commands and replies.
    dlg.OnCommand(IDC_BTN_GET_USERNUM);
    ASSERT_EQ(ReadFrame(), "F5 09 00 00 00 00 09 F5");
    pty.Write(Frame(CMD_USER_COUNT, 0x01, 0x2C, 0));
    ASSERT_TRUE(PumpUntil([&] { return StatusHas("The number of user is: 300"); }));
}

TEST_F(LinkTest, ClosedBeforeTheTickTheListChangesAndTheLinkStaysClosed) {
    Open();
    host.baudAnswers.push_back(std::pair{0, false});
    dlg.OnCommand(IDC_BTN_SET_BAUD);
    ASSERT_EQ(ReadFrame(), "F5 21 00 01 00 00 20 F5");
    pty.Write(Frame(CMD_SET_BAUD, 0, 1, 0));
    ASSERT_TRUE(PumpUntil([&] { return g_bBaudSetOk == 1; }));
    dlg.OnCommand(IDC_BTN_OPEN);  // close
    ASSERT_EQ(dlg.m_bPortOpened, 0);
    dlg.OnTimer(TIMER_BAUD_FOLLOW);
    EXPECT_EQ(host.GetLBText(IDC_COMBO_BAUD, host.GetCurSel(IDC_COMBO_BAUD)), "9600");
    EXPECT_EQ(dlg.m_bPortOpened, 0);
    EXPECT_FALSE(dlg.m_port.IsOpen());
    EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Open");
}

}  // namespace
}  // namespace k4::test
