/*
 * Checks how a new line rate is chosen, confirmed by the module and then followed by the rate
 * list. OnSetBaudRate clears g_bBaudSetOk, takes the dialog's answer, sends the command and starts
 * a timer; a good reply fed through cs sets the flag and the code; OnTimer acts on them. The tests
 * play these steps in different orders, with queued dialog answers and hand-fed replies. Only a
 * confirmation that arrives before the tick changes the selection.
 */
#include "console/baud_change.h"

#include "tests/console/window_fixture.h"

namespace k4::test {
namespace {

// The order of the members matters: link is built from serial and baud from link, and members are
// constructed as declared.
class BaudChangeTest : public WindowTest {
  protected:
    CSerialPort serial{portMap};
    LinkControl link{cs, serial, portMap, nullptr};
    BaudChange baud{cs, link};

    std::string SelectedBaud() {
        return host.GetLBText(IDC_COMBO_BAUD, host.GetCurSel(IDC_COMBO_BAUD));
    }
};

// The code sent is the dialog index plus one, and the byte after it is 01 for Forever. The byte
// before the closing F5 is the XOR of those between the markers: 21 ^ 04 ^ 01 = 24.
TEST_F(BaudChangeTest, ChosenRateGoesOutAndTheFollowTimerStarts) {
    struct Case {
        int index;
        bool forever;
        const char* frame;
    } cases[] = {
        {3, true, "F5 21 00 04 01 00 24 F5"},   // "57600", Forever
        {0, false, "F5 21 00 01 00 00 20 F5"},  // "9600"
        {6, false, "F5 21 00 07 00 00 26 F5"},  // "256000"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // All cases run on one fixture, so whatever the previous one left behind is cleared first.
        port.writes.clear();
        host.timers.clear();
        FillLogs();
        // Set beforehand so that the check for 0 below proves it was cleared.
        g_bBaudSetOk = 1;
        host.baudAnswers.push_back(std::pair{c.index, c.forever});
        baud.OnSetBaudRate();
        EXPECT_EQ(g_bBaudSetOk, 0);
        EXPECT_EQ(g_nBaudCode, c.index + 1);
        EXPECT_EQ(Written(), std::vector<std::string>{c.frame});
        EXPECT_EQ(Status(), std::string("Send commands:\r\n\t") + c.frame + " ");
        EXPECT_EQ(Return(), "");
        EXPECT_EQ(host.timers, (std::map<int, int>{{TIMER_BAUD_FOLLOW, BAUD_FOLLOW_DELAY}}));
    }
}

TEST_F(BaudChangeTest, CancelSendsNothingAndSetsNoTimer) {
    g_bBaudSetOk = 1;
    g_nBaudCode = 5;
    FillLogs();
    host.baudAnswers.push_back(std::nullopt);
    baud.OnSetBaudRate();
    // The queued answer is gone, so the dialog did open and was cancelled.
    EXPECT_TRUE(host.baudAnswers.empty());
    EXPECT_EQ(g_bBaudSetOk, 0);  // cleared before the dialog opened
    EXPECT_EQ(g_nBaudCode, 5);
    EXPECT_TRUE(port.writes.empty());
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(Status(), "old status");
    EXPECT_EQ(Return(), "old return");
}

// The timer starts even though nothing could be sent. With no confirmation the tick only stops it
// and leaves the rate as it was.
TEST_F(BaudChangeTest, PortClosedStillStartsTheTimerWhoseTickDoesNothing) {
    port.open = false;
    host.baudAnswers.push_back(std::pair{3, false});
    baud.OnSetBaudRate();
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"Please open serial port first!"});
    EXPECT_EQ(host.timers, (std::map<int, int>{{TIMER_BAUD_FOLLOW, BAUD_FOLLOW_DELAY}}));
    baud.OnTimer();
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(SelectedBaud(), "115200");
}

TEST_F(BaudChangeTest, TickAfterConfirmationSelectsTheModulesRate) {
    struct Case {
        int sent;     // dialog index
        int replyP2;  // the code the module confirms
        const char* selected;
    } cases[] = {
        {3, 4, "57600"},
        {0, 1, "9600"},
        {3, 6, "230400"},  // the module's code wins over the dialog's choice
        {6, 8, "921600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        // Put back for each case, as the tick of the previous one moved the selection.
        host.SetCurSel(IDC_COMBO_BAUD, 4);
        host.baudAnswers.push_back(std::pair{c.sent, false});
        baud.OnSetBaudRate();
        Feed(cs, Reply(CMD_SET_BAUD, 0, c.replyP2, 0));
        EXPECT_EQ(g_bBaudSetOk, 1);
        EXPECT_EQ(host.GetCurSel(IDC_COMBO_BAUD), 4);  // nothing follows before the tick
        const std::string statusBeforeTick = Status();
        baud.OnTimer();
        EXPECT_TRUE(host.timers.empty());
        EXPECT_EQ(SelectedBaud(), c.selected);
        EXPECT_EQ(Status(), statusBeforeTick);
        EXPECT_EQ(cs.m_bPortOpened, 0);  // a closed link stays closed
    }
}

// The module reports success here, but with a code that matches no rate. The tick then adds a
// message instead of selecting anything, and the flag is down afterwards.
TEST_F(BaudChangeTest, ConfirmedCodeWithoutARateLeavesTheListAlone) {
    for (int code : {9, 0, 255}) {
        SCOPED_TRACE(code);
        host.baudAnswers.push_back(std::pair{2, false});
        baud.OnSetBaudRate();
        Feed(cs, Reply(CMD_SET_BAUD, 0, code, 0));
        baud.OnTimer();
        EXPECT_EQ(SelectedBaud(), "115200");
        const std::string said = "\r\nBaud code " + std::to_string(code) +
                                 " has no rate in the list; the link keeps its rate.";
        // Checked first, because the subtraction in the next line would wrap around if the status
        // were shorter than the message.
        ASSERT_GE(Status().size(), said.size());
        EXPECT_EQ(Status().substr(Status().size() - said.size()), said);
        EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
        EXPECT_FALSE(baud.TickWillFollow());
    }
}

// The last argument of Reply is the result: 1 makes it a failure, and the tick then stays silent.
TEST_F(BaudChangeTest, FailureReplyOrLateReplyChangesNothingAtTheTick) {
    host.baudAnswers.push_back(std::pair{3, true});
    baud.OnSetBaudRate();
    Feed(cs, Reply(CMD_SET_BAUD, 0, 4, 1));
    EXPECT_NE(Status().find("\r\nSet baudrate failed!"), std::string::npos);
    EXPECT_FALSE(baud.TickWillFollow());
    const std::string status = Status();
    baud.OnTimer();
    EXPECT_EQ(SelectedBaud(), "115200");
    EXPECT_EQ(Status(), status);
    EXPECT_TRUE(host.timers.empty());

    // No reply before the tick: a confirmation arriving later is not followed.
    host.baudAnswers.push_back(std::pair{3, true});
    baud.OnSetBaudRate();
    // This tick uses up the timer, so the confirmation below sets the flag with no tick left to
    // act on it.
    baud.OnTimer();
    Feed(cs, Reply(CMD_SET_BAUD, 0, 4, 0));
    EXPECT_EQ(SelectedBaud(), "115200");
    EXPECT_TRUE(baud.TickWillFollow());  // but only the next "Set BaudRate" clears the flag
    // Even a cancelled dialog clears the flag, so the stale confirmation cannot be taken for an
    // answer to a later command.
    host.baudAnswers.push_back(std::nullopt);
    baud.OnSetBaudRate();
    EXPECT_FALSE(baud.TickWillFollow());
}

}  // namespace
}  // namespace k4::test
