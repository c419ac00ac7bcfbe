/*
 * Tests the sequence that configures enrollment: "Set" clears the rows, opens the dialog, sends
 * the first of six frames and starts a timer, and each tick sends the next frame and starts the
 * following timer. After the last frame a mark is set, which the module's acknowledgement clears
 * again. The sequence lives in global rows and in timers, so the tests also press "Set" and fire
 * ticks at moments when a second run could disturb the first.
 */
#include "console/enroll_config.h"

#include "console/dialog_logic.h"
#include "tests/console/window_fixture.h"

namespace k4::test {
namespace {

// One frame for each row, in sending order. The byte before the end mark is the XOR of those
// between the marks: 3F, 01 and 04 give 3A.
const std::vector<std::string> kDefaultFrames = {
    "F5 3F 00 00 05 00 3A F5", "F5 3F 00 01 04 00 3A F5", "F5 3F 00 02 00 00 3D F5",
    "F5 3F 00 03 03 00 3F F5", "F5 3F 00 40 00 00 7F F5", "F5 3F 00 41 00 00 7E F5",
};

// What the dialog shows when it opens.
std::array<std::string, 6> DefaultSelections() {
    std::array<std::string, 6> sel;
    const auto& lists = RegModeLists();
    for (size_t i = 0; i < 6; ++i)
        sel[i] = lists[i].entries[static_cast<size_t>(lists[i].defaultIndex)];
    return sel;
}

class EnrollConfigTest : public WindowTest {
  protected:
    EnrollConfig enroll{cs};

    // Fires timers 3 to 7 in turn, each only while it is the one timer running.
    void RunTimers() {
        // Five timers for six frames, because OnSetRegMode has sent the first one. A failed ASSERT
        // leaves only this helper, not the calling test.
        for (int t = TIMER_ENROLL_ROW_1; t <= TIMER_ENROLL_ROW_5; ++t) {
            ASSERT_EQ(host.timers, (std::map<int, int>{{t, ENROLL_STEP_DELAY}})) << "timer " << t;
            // The mark may appear only after the last frame, so it is checked before each tick.
            EXPECT_EQ(cs.m_bRegConfigPending, 0);
            enroll.OnEnrollParamTimer(t);
        }
        EXPECT_TRUE(host.timers.empty());
    }
};

TEST_F(EnrollConfigTest, DefaultSelectionsSendSixFramesThenMark) {
    // Values that differ from the expected ones, so the checks below show that "Set" resets the
    // count and takes the mode from the dialog.
    cs.m_nCaptureCount = 4;
    cs.m_nRegMode = ENROLL_MODE_MOFN;
    FillLogs();
    host.regModeAnswers.push_back(DefaultSelections());
    enroll.OnSetRegMode();
    EXPECT_EQ(Written(), std::vector<std::string>{kDefaultFrames[0]});
    EXPECT_EQ(Return(), "");
    // The logs were filled before, so an exact match proves that they were emptied first.
    EXPECT_EQ(Status(), "Send commands:\r\n\tF5 3F 00 00 05 00 3A F5 ");
    EXPECT_EQ(cs.m_nCaptureCount, 0);
    EXPECT_EQ(cs.m_nRegMode, ENROLL_MODE_1CNR);
    EXPECT_EQ(host.GetCurSel(IDC_COMBO_REGMODE), ENROLL_MODE_1CNR);
    EXPECT_EQ(g_bEnrollParamsConfirmed, 0);
    EXPECT_TRUE(enroll.SequenceRunning());

    RunTimers();
    EXPECT_EQ(Written(), kDefaultFrames);
    EXPECT_EQ(cs.m_bRegConfigPending, 1);
    EXPECT_FALSE(enroll.SequenceRunning());
    EXPECT_TRUE(host.boxes.empty());

    // The module's acknowledgement of the last frame reports the configuration.
    Feed(cs, Reply(CMD_SET_ENROLL_PARAM, 0, 0x41, 0));
    EXPECT_EQ(cs.m_bRegConfigPending, 0);
    EXPECT_NE(Status().find("Registration mode configured successfully！"), std::string::npos);
}

TEST_F(EnrollConfigTest, EachListDecidesItsRow) {
    struct Case {
        size_t list;
        const char* entry;
        size_t row;
        const char* frame;
    } cases[] = {
        {0, "NCNR", 0, "F5 3F 00 00 06 00 39 F5"},
        {1, "0", 1, "F5 3F 00 01 00 00 3E F5"},
        {1, "5", 1, "F5 3F 00 01 05 00 3B F5"},
        {2, "1 enable hand detection", 2, "F5 3F 00 02 01 00 3C F5"},
        {3, "20", 3, "F5 3F 00 03 14 00 28 F5"},
        {3, "11", 3, "F5 3F 00 03 0B 00 37 F5"},
        {4, "1 Return after Self-learn", 4, "F5 3F 00 40 01 00 7E F5"},
        {4, "----", 4, "F5 3F 00 00 00 00 3F F5"},
        {5, "1 comparison after capture sucessly", 5, "F5 3F 00 41 01 00 7F F5"},
        {5, "----", 5, "F5 3F 00 00 00 00 3F F5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        port.writes.clear();
        cs.m_bRegConfigPending = 0;  // no reply came to clear the last sequence's mark
        auto sel = DefaultSelections();
        sel[c.list] = c.entry;
        host.regModeAnswers.push_back(sel);
        enroll.OnSetRegMode();
        RunTimers();
        // Only the row of the changed list may differ; the other five frames stay at their
        // defaults.
        auto expected = kDefaultFrames;
        expected[c.row] = c.frame;
        EXPECT_EQ(Written(), expected);
    }
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(EnrollConfigTest, ModeRowSelectsTheModeInTheMainList) {
    auto sel = DefaultSelections();
    sel[0] = "NCNR";
    host.regModeAnswers.push_back(sel);
    enroll.OnSetRegMode();
    EXPECT_EQ(cs.m_nRegMode, ENROLL_MODE_NCNR);
    EXPECT_EQ(host.GetCurSel(IDC_COMBO_REGMODE), ENROLL_MODE_NCNR);
    EXPECT_EQ(host.GetLBText(IDC_COMBO_REGMODE, ENROLL_MODE_NCNR), "NCNR");
}

TEST_F(EnrollConfigTest, CancelOrRefusedSelectionsSendNothing) {
    auto refused = DefaultSelections();
    refused[1] = "----";  // a dialog that let this through must still not start anything
    // First a cancelled dialog, then one that is confirmed with a selection that must be refused.
    for (auto answer : {std::optional<std::array<std::string, 6>>{}, std::optional{refused}}) {
        cs.m_nRegMode = ENROLL_MODE_MOFN;
        cs.m_nCaptureCount = 2;
        // A left-over value in a row, to see when the rows are cleared.
        g_enrollParamRows[3][2] = 9;
        FillLogs();
        host.regModeAnswers.push_back(answer);
        enroll.OnSetRegMode();
        // The answer is used up, so the dialog did open and the refusal came after it.
        EXPECT_TRUE(host.regModeAnswers.empty());
        EXPECT_TRUE(port.writes.empty());
        EXPECT_TRUE(host.timers.empty());
        EXPECT_EQ(cs.m_nRegMode, ENROLL_MODE_MOFN);
        EXPECT_EQ(cs.m_nCaptureCount, 2);
        EXPECT_EQ(g_bEnrollParamsConfirmed, 0);
        EXPECT_EQ(g_enrollParamRows[3][2], 0);  // rows are cleared before the dialog opens
        // "Set" talks to the module: it empties the logs before its dialog.
        EXPECT_EQ(Status(), "");
        EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], "");
    }
}

TEST_F(EnrollConfigTest, PortClosedShowsSixBoxesAndStillMarks) {
    port.open = false;
    cs.m_nCaptureCount = 3;
    host.regModeAnswers.push_back(DefaultSelections());
    enroll.OnSetRegMode();
    RunTimers();
    // Each of the six frames shows its own box: a failed send does not stop the sequence, and
    // mode, count and mark change as if it had worked.
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>(6, "Please open serial port first!"));
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(cs.m_bRegConfigPending, 1);
    EXPECT_EQ(cs.m_nCaptureCount, 0);
    EXPECT_EQ(cs.m_nRegMode, ENROLL_MODE_1CNR);
}

TEST_F(EnrollConfigTest, NextTimerStartsOnlyAfterTheStepsBoxIsClosed) {
    port.open = false;
    host.regModeAnswers.push_back(DefaultSelections());
    std::vector<std::map<int, int>> timersDuringBoxes;
    // Notes which timers run while a box is open. With the next timer already started, a slow
    // operator would get the following step on top of the open box.
    host.onMessageBox = [&](const ShownBox&) { timersDuringBoxes.push_back(host.timers); };
    enroll.OnSetRegMode();
    RunTimers();
    ASSERT_EQ(timersDuringBoxes.size(), 6u);
    for (const auto& t : timersDuringBoxes) EXPECT_TRUE(t.empty());
}

TEST_F(EnrollConfigTest, SetWhileTheSequenceRunsIsRefused) {
    host.regModeAnswers.push_back(DefaultSelections());
    enroll.OnSetRegMode();
    // Timer 3 has fired, so two frames are out and timer 4 is running.
    enroll.OnEnrollParamTimer(TIMER_ENROLL_ROW_1);
    cs.AppendStatus("\r\nreply text");

    auto other = DefaultSelections();
    other[3] = "20";
    host.regModeAnswers.push_back(other);
    const std::string statusBefore = Status();
    enroll.OnSetRegMode();
    // The refusal comes before the logs and rows are touched; otherwise the running sequence would
    // go on with zeros.
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{kEnrollSequenceBusy});
    EXPECT_EQ(host.regModeAnswers.size(), 1u);  // no dialog opened
    EXPECT_EQ(Status(), statusBefore);
    EXPECT_EQ(host.timers, (std::map<int, int>{{4, ENROLL_STEP_DELAY}}));

    // The running sequence ends with its own rows, none of them cleared.
    for (int t = 4; t <= TIMER_ENROLL_ROW_5; ++t) enroll.OnEnrollParamTimer(t);
    EXPECT_EQ(Written(), kDefaultFrames);
    EXPECT_EQ(cs.m_bRegConfigPending, 1);

    // Afterwards a new configuration is taken.
    port.writes.clear();
    cs.m_bRegConfigPending = 0;
    // Uses the answer that the refused attempt left in the queue, which has "20" in the fourth
    // list, hence 14 hex in the frame.
    enroll.OnSetRegMode();
    RunTimers();
    EXPECT_EQ(Written()[3], "F5 3F 00 03 14 00 28 F5");
}

TEST_F(EnrollConfigTest, SetIsRefusedDuringTheFirstStepsBox) {
    // The port is closed: the first frame's box is open while "Set" is pressed again.
    port.open = false;
    host.regModeAnswers.push_back(DefaultSelections());
    host.regModeAnswers.push_back(DefaultSelections());
    bool pressed = false;
    host.onMessageBox = [&](const ShownBox&) {
        // The refusal shows a box as well and comes back here; without this guard it would press
        // "Set" again without end.
        if (pressed)
            return;
        pressed = true;
        enroll.OnSetRegMode();
    };
    enroll.OnSetRegMode();
    EXPECT_EQ(host.BoxTexts(),
              (std::vector<std::string>{"Please open serial port first!", kEnrollSequenceBusy}));
    // Two answers were queued and only the outer "Set" took one.
    EXPECT_EQ(host.regModeAnswers.size(), 1u);
    EXPECT_EQ(g_enrollParamRows[1][2], 4);  // rows intact
    // Started once, after the first step's box was closed.
    EXPECT_EQ(host.timers, (std::map<int, int>{{3, ENROLL_STEP_DELAY}}));
}

TEST_F(EnrollConfigTest, TimerThatIsNotDueSendsNothing) {
    enroll.OnEnrollParamTimer(5);  // idle
    EXPECT_TRUE(port.writes.empty());
    host.regModeAnswers.push_back(DefaultSelections());
    enroll.OnSetRegMode();
    enroll.OnEnrollParamTimer(TIMER_ENROLL_ROW_1);
    enroll.OnEnrollParamTimer(TIMER_ENROLL_ROW_1);  // a late second tick of a killed timer
    // The frame sent by "Set" and the one of the first tick; the repeated tick adds none and
    // leaves timer 4 as it was.
    EXPECT_EQ(Written().size(), 2u);
    EXPECT_EQ(host.timers, (std::map<int, int>{{4, ENROLL_STEP_DELAY}}));
    EXPECT_EQ(cs.m_bRegConfigPending, 0);
}

}  // namespace
}  // namespace k4::test
