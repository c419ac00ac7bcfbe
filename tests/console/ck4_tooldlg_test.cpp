/*
 * Drives the main window's logic through the entry points a real window would call:
 * initialisation, commands, edit and selection changes, timers and port messages. The fake host
 * records boxes, timers and control contents, and answers the dialogs from queues that a test
 * fills beforehand. Since the port stays closed, a command is recognised by the "open the port"
 * box and by its side effects. Several tests act from inside a message box, because such a box
 * lets other events in while a received run is only half processed; the link session number tells
 * whether the link was touched meanwhile.
 */
#include "console/ck4_tooldlg.h"

#include "console/dialog_logic.h"
#include "tests/console/window_fixture.h"

namespace k4::test {
namespace {

// The window logic on its own; its port is the real CSerialPort, which no test here opens.
class DlgTest : public ::testing::Test {
  protected:
    FakeHost host;
    FakePortMap portMap;
    // Built without a port owner, so port failures show up in the host's own boxes; the last test
    // passes an owner instead.
    CK4_toolDlg dlg{host, portMap, nullptr};

    std::vector<std::string> Items(int id) { return host.ctl(id).items; }
    std::string Selected(int id) { return host.GetLBText(id, host.GetCurSel(id)); }
    // Hands over several bytes as one message, the way a run of received bytes arrives, so a test
    // can put two replies into a single delivery.
    void DeliverRun(const std::vector<uint8_t>& bytes) {
        PortMessage msg;
        msg.message = WM_PORT_RXCHAR_RUN;
        msg.portNumber = 1;
        msg.bytes = bytes;
        dlg.OnPortMessage(msg);
    }
};

TEST_F(DlgTest, InitDialogFillsTheListsWithTheirDefaults) {
    // Values left over from earlier use; the checks at the end expect initialisation to clear
    // them.
    dlg.m_nCaptureCount = 3;
    dlg.m_bMatchAnyPending = 1;
    dlg.m_bRegConfigPending = 1;
    dlg.OnInitDialog();

    struct List {
        int id;
        std::vector<std::string> items;
        const char* selected;
    } lists[] = {
        {IDC_COMBO_BAUD,
         {"9600", "19200", "38400", "57600", "115200", "230400", "256000", "921600"},
         "115200"},
        {IDC_COMBO_PARITY, {"NONE", "EVEN", "ODD"}, "NONE"},
        {IDC_COMBO_DATABITS, {"5", "6", "7", "8"}, "8"},
        {IDC_COMBO_STOPBITS, {"1", "1.5", "2"}, "1"},
        {IDC_COMBO_REGMODE, {"1C3R", "3C3R", "2C2R", "MOFN", "----", "1CNR", "NCNR"}, "1CNR"},
        {IDC_COMBO_ROLE, {"1", "2", "3"}, "1"},
        {IDC_COMBO_START_COLOR,
         {"R", "G", "B", "RG", "RB", "GB", "ALL ON", "ALL OFF", "----"},
         "----"},
        {IDC_COMBO_END_COLOR,
         {"R", "G", "B", "RG", "RB", "GB", "ALL ON", "ALL OFF", "----"},
         "----"},
        {IDC_COMBO_PERIOD, {"0.5s", "1s", "1.5s", "2s", "----"}, "----"},
        {IDC_COMBO_BINTYPE, {"Program", "User File"}, "User File"},
    };
    // The order matters as much as the content, since other code works with the index of an entry.
    for (const auto& l : lists) {
        SCOPED_TRACE(l.id);
        EXPECT_EQ(Items(l.id), l.items);
        EXPECT_EQ(Selected(l.id), l.selected);
    }
    // The enrollment mode list is indexed by the ENROLL_MODE_ values.
    EXPECT_EQ(dlg.m_nRegMode, ENROLL_MODE_1CNR);
    // Counting from 0, "----" is entry 4 and "1CNR" entry 5. Moving an entry would make the list
    // disagree with the constants.
    EXPECT_EQ(host.GetLBText(IDC_COMBO_REGMODE, ENROLL_MODE_NONE), "----");

    // The line format lists are filled and have a selection, yet the operator cannot change them;
    // the download button is disabled as well.
    for (int id :
         {IDC_COMBO_PARITY, IDC_COMBO_DATABITS, IDC_COMBO_STOPBITS, IDC_BTN_START_DOWNLOAD})
        EXPECT_FALSE(host.IsWindowEnabled(id)) << id;
    for (int id : {IDC_COMBO_PORT, IDC_COMBO_BAUD, IDC_COMBO_REGMODE, IDC_BTN_OPEN})
        EXPECT_TRUE(host.IsWindowEnabled(id)) << id;

    EXPECT_EQ(host.GetWindowText(IDC_EDIT_USERID), "0");
    EXPECT_TRUE(host.GetCheck(IDC_CHECK_AUTORESET));
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_RXCOUNT), "0");
    EXPECT_EQ(host.GetWindowText(IDC_EDIT_ADDRESS), "0x00000000");
    EXPECT_EQ(dlg.m_nCaptureCount, 0);
    EXPECT_EQ(dlg.m_bMatchAnyPending, 0);
    EXPECT_EQ(dlg.m_bRegConfigPending, 0);
}

TEST_F(DlgTest, InitDialogListsTheFoundPortsInAscendingOrder) {
    // Found out of order on purpose. Sorted as text COM12 would come before COM2, so the expected
    // list also proves that the order goes by number.
    portMap.values = {
        {"\\Device\\Serial0", "COM5"}, {"\\Device\\Serial1", "COM2"}, {"\\Device\\VCP0", "COM12"}};
    dlg.OnInitDialog();
    EXPECT_EQ(Items(IDC_COMBO_PORT), (std::vector<std::string>{"COM2", "COM5", "COM12"}));
    EXPECT_EQ(Selected(IDC_COMBO_PORT), "COM2");

    // Opening the window again does not add the ports twice.
    dlg.OnInitDialog();
    EXPECT_EQ(Items(IDC_COMBO_PORT).size(), 3u);
}

TEST_F(DlgTest, InitDialogWithoutPortsLeavesThePortListEmpty) {
    dlg.OnInitDialog();
    EXPECT_TRUE(Items(IDC_COMBO_PORT).empty());
    // -1 means that nothing is selected.
    EXPECT_EQ(host.GetCurSel(IDC_COMBO_PORT), -1);
}

TEST_F(DlgTest, ButtonsReachTheirHandlers) {
    dlg.OnInitDialog();
    // The port is closed, so every command shows the sender's box; what else each handler
    // does tells them apart.
    const std::string closed = "Please open serial port first!";

    dlg.OnCommand(IDC_BTN_REG_USER);
    // The status text is compared whole, which also shows that each of these commands starts with
    // an emptied log: nothing of the previous command remains.
    EXPECT_EQ(dlg.m_strStatus.str(), "\r\nCapture 1th time...\r\n");
    dlg.OnCommand(IDC_BTN_MATCH_ANY);
    EXPECT_EQ(dlg.m_bMatchAnyPending, 1);
    EXPECT_EQ(dlg.m_strStatus.str(), "\r\nCollecting the fingerprint...\r\n");
    dlg.OnCommand(IDC_BTN_GET_USERNUM);
    EXPECT_EQ(dlg.m_bUserCountQuery, 1);
    dlg.OnCommand(IDC_BTN_CALIBRATION);
    EXPECT_EQ(dlg.m_strStatus.str(), "\r\n Calibration Sensor.");
    // One box for each of the four commands so far, all because of the closed port.
    EXPECT_EQ(host.boxes.size(), 4u);

    for (int id : {IDC_BTN_DEL_ALL, IDC_BTN_GET_VERSION, IDC_BTN_GET_FEA, IDC_BTN_LED_SEND,
                   IDC_BTN_LED_STOP, IDC_BTN_SWITCH_CMD}) {
        host.boxes.clear();
        dlg.OnCommand(id);
        EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{closed}) << id;
    }

    for (int id : {IDC_BTN_DEL_USR, IDC_BTN_MATCH_ONE, IDC_BTN_GET_USR_FEA}) {
        // An empty answer stands for a cancelled user number dialog. That the answer is used up
        // proves that the button opened the dialog.
        host.userNumAnswers.push_back(std::nullopt);
        dlg.OnCommand(id);
        EXPECT_TRUE(host.userNumAnswers.empty()) << id;
    }

    // Entry 1 of the dialog's list is 19200; the code is the index plus one, hence 2.
    host.baudAnswers.push_back(std::pair{1, false});
    dlg.OnCommand(IDC_BTN_SET_BAUD);
    EXPECT_EQ(g_nBaudCode, 2);
    EXPECT_EQ(host.timers.count(TIMER_BAUD_FOLLOW), 1u);

    std::array<std::string, 6> sel;
    // Picks the default entry of each of the six lists, as if the operator had confirmed the
    // dialog unchanged.
    for (size_t i = 0; i < 6; ++i)
        sel[i] = RegModeLists()[i].entries[static_cast<size_t>(RegModeLists()[i].defaultIndex)];
    host.regModeAnswers.push_back(sel);
    dlg.OnCommand(IDC_BTN_SET_REGMODE);
    EXPECT_EQ(host.timers.count(TIMER_ENROLL_ROW_1), 1u);

    // Timers 3 to 7 run the parameter sequence, timer 1 the baud follow.
    host.boxes.clear();
    // The button itself has sent the first of six frames, so five ticks remain, each showing one
    // box for the closed port.
    for (int t = TIMER_ENROLL_ROW_1; t <= TIMER_ENROLL_ROW_5; ++t) dlg.OnTimer(t);
    EXPECT_EQ(host.boxes.size(), 5u);
    EXPECT_EQ(dlg.m_bRegConfigPending, 1);
    dlg.OnTimer(TIMER_BAUD_FOLLOW);
    // The parameter timers are already used up, so an empty set shows that the baud tick removed
    // its own timer.
    EXPECT_TRUE(host.timers.empty());
}

TEST_F(DlgTest, EditAndSelectionEventsAreRouted) {
    dlg.OnInitDialog();
    host.SetWindowText(IDC_EDIT_ADDRESS, "0x08004000");
    dlg.OnEditChange(IDC_EDIT_ADDRESS);
    EXPECT_EQ(dlg.m_strAddress, "0x08004000");

    // The logs' own change notifications do nothing.
    host.SetWindowText(IDC_EDIT_BINPATH, "/typed");
    dlg.OnEditChange(IDC_EDIT_STATUS);
    dlg.OnEditChange(IDC_EDIT_RETURN);
    EXPECT_EQ(dlg.m_strBinPath, "");

    // A list change while the link is closed re-opens nothing.
    const uint64_t session = dlg.LinkSession();
    host.Select(IDC_COMBO_BAUD, "9600");
    dlg.OnSelChange(IDC_COMBO_BAUD);
    EXPECT_EQ(dlg.LinkSession(), session);
    EXPECT_EQ(dlg.m_bPortOpened, 0);
}

TEST_F(DlgTest, OnlyTheAboutCommandOpensTheAboutBox) {
    dlg.OnSysCommand(ID_ABOUT_BOX);
    // The low bits are masked off before the comparison, so this opens the box a second time.
    dlg.OnSysCommand(ID_ABOUT_BOX | 0x3);  // the low four bits are not part of the command
    dlg.OnSysCommand(0xF020);              // minimise
    dlg.OnSysCommand(0xF060);              // close
    EXPECT_EQ(host.aboutBoxes, 2);
}

TEST_F(DlgTest, RunIsDeliveredInOrder) {
    dlg.OnInitDialog();
    auto run = Reply(CMD_USER_COUNT, 0, 0, 0);
    auto second = Reply(CMD_DELETE_ALL, 0, 0, 0);
    // Two complete replies of 8 bytes each in one run: the second may only be handled once the
    // first is finished.
    run.insert(run.end(), second.begin(), second.end());
    DeliverRun(run);
    EXPECT_EQ(dlg.m_strStatus.str(),
              "\r\nFingerprint recognition device is detected!\r\nThe K-4 is in normal mode!"
              "\r\n  delete All user fea successfully!");
    EXPECT_EQ(dlg.m_strReturnData.str(),
              "Return data of command 09:\r\nF5 09 00 00 00 00 09 F5 \r\n"
              "Return data of command 05:\r\nF5 05 00 00 00 00 05 F5 \r\n");
    EXPECT_EQ(dlg.m_nRxCount, 0u);
}

TEST_F(DlgTest, RunStopsWhenTheLinkIsClosedDuringABox) {
    dlg.OnInitDialog();
    // In mode MOFN a successful first capture sends the next command; the port being closed,
    // that shows a box, during which the operator presses "Open"/"Close".
    dlg.m_nRegMode = ENROLL_MODE_MOFN;
    // Runs inside the handling of the first reply, while the 8 bytes of the second are still
    // waiting in the same run.
    host.onMessageBox = [&](const ShownBox&) { dlg.OnCommand(IDC_BTN_OPEN); };
    auto run = Reply(CMD_ENROLL_FIRST, 0, 1, 0);
    auto rest = Reply(CMD_DELETE_ALL, 0, 0, 0);
    run.insert(run.end(), rest.begin(), rest.end());
    DeliverRun(run);
    EXPECT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(dlg.m_strStatus.str().find("Capture 1th time success."), std::string::npos);
    // The rest of the run belongs to the link that was closed, so it reaches neither the status
    // log nor the return log, and no partial frame stays counted.
    EXPECT_EQ(dlg.m_strStatus.str().find("delete All"), std::string::npos);
    EXPECT_EQ(dlg.m_strReturnData.str().find("command 05"), std::string::npos);
    EXPECT_EQ(dlg.m_nRxCount, 0u);
}

TEST_F(DlgTest, RunGoesOnWhenTheLinkWasLeftAloneDuringABox) {
    dlg.OnInitDialog();
    dlg.m_nRegMode = ENROLL_MODE_MOFN;
    // A baud tick without a confirmation, and a list change while closed, touch no link.
    host.onMessageBox = [&](const ShownBox&) {
        dlg.OnTimer(TIMER_BAUD_FOLLOW);
        dlg.OnSelChange(IDC_COMBO_BAUD);
    };
    auto run = Reply(CMD_ENROLL_FIRST, 0, 1, 0);
    auto rest = Reply(CMD_DELETE_ALL, 0, 0, 0);
    run.insert(run.end(), rest.begin(), rest.end());
    DeliverRun(run);
    EXPECT_NE(dlg.m_strStatus.str().find("delete All user fea successfully!"), std::string::npos);
}

TEST_F(DlgTest, BaudFollowChangesTheLinkSession) {
    dlg.OnInitDialog();
    const uint64_t before = dlg.LinkSession();
    host.baudAnswers.push_back(std::pair{3, false});
    dlg.OnCommand(IDC_BTN_SET_BAUD);
    g_bBaudSetOk = 1;  // as the module's confirmation sets it
    // Code 4 stands for entry 3 of the baud list, counting from 0, which is 57600.
    g_nBaudCode = 4;
    dlg.OnTimer(TIMER_BAUD_FOLLOW);
    EXPECT_NE(dlg.LinkSession(), before);
    EXPECT_EQ(Selected(IDC_COMBO_BAUD), "57600");
}

TEST_F(DlgTest, PortMessagesOtherThanBytes) {
    PortMessage failure;
    failure.message = WM_PORT_API_FAILURE;
    failure.text = "WriteFile() failed: Input/output error";
    dlg.OnPortMessage(failure);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, failure.text);
    EXPECT_EQ(host.boxes[0].caption, "Application Error");
    EXPECT_EQ(host.boxes[0].flags, MB_ICONERROR);

    // The start of a valid frame. Had any of these messages been taken for received data, the
    // count would not stay at 0.
    const uint8_t bytes[] = {0xF5, 0x09};
    for (int m : {WM_PORT_WRITTEN, WM_PORT_BREAK, WM_PORT_LINE_ERROR, WM_PORT_EVENTCHAR}) {
        PortMessage other;
        other.message = m;
        other.portNumber = 1;
        other.bytes = bytes;
        dlg.OnPortMessage(other);
    }
    EXPECT_EQ(dlg.m_nRxCount, 0u);
    EXPECT_EQ(host.boxes.size(), 1u);
}

// The line went away: after the failure was said, the link is closed as by the Close button,
// and the status says which port went.
TEST_F(DlgTest, ALineThatWentAwayClosesTheLink) {
    PortMessage gone;
    gone.message = WM_PORT_LINE_GONE;
    gone.portNumber = 3;
    // Sent while no link is open: label and log must stay untouched.
    dlg.OnPortMessage(gone);  // no link: nothing to close
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "");
    EXPECT_EQ(dlg.m_strStatus.str().find("is gone"), std::string::npos);

    // The open state is set by hand, so the closing path runs without a real port.
    dlg.m_bPortOpened = 1;
    host.SetWindowText(IDC_BTN_OPEN, "Close");
    const uint64_t session = dlg.LinkSession();
    dlg.OnPortMessage(gone);
    EXPECT_EQ(dlg.m_bPortOpened, 0);
    // A new session number, so a run that is still being delivered stops here as it does after the
    // Close button.
    EXPECT_NE(dlg.LinkSession(), session);
    EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Open");
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "ERROR");
    EXPECT_NE(dlg.m_strStatus.str().find("COM3 is gone: the link is closed."), std::string::npos)
        << dlg.m_strStatus.str();
    EXPECT_TRUE(host.boxes.empty());
}

// The monitor's failure goes to the port's owner, which shows it without an owner window; the
// window's own modal boxes are not used for it.
TEST_F(DlgTest, TheMonitorsFailureIsShownByThePortsOwner) {
    // Collects the texts instead of showing them; WakeOwner is there only because the interface
    // demands it.
    struct Owner : IPortOwner {
        std::vector<std::string> shown;
        void WakeOwner() override {}
        void ShowApiFailure(const std::string& text) override { shown.push_back(text); }
    } owner;
    // Same host as the fixture's window, so a box shown the other way would appear in host.boxes.
    CK4_toolDlg owned{host, portMap, &owner};
    PortMessage failure;
    failure.message = WM_PORT_API_FAILURE;
    failure.text = "WARNING:  ReadFile() Failed with the following error: \nInput/output error\n";
    owned.OnPortMessage(failure);
    EXPECT_EQ(owner.shown, std::vector<std::string>{failure.text});
    EXPECT_TRUE(host.boxes.empty());
}

}  // namespace
}  // namespace k4::test
