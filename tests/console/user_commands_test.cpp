/*
 * Checks the handlers for registering, matching, deleting and reading out users by the frame each
 * one sends and by what it leaves in the logs, the console state and the window. Input comes from
 * the fake host: list selections and edit fields for registering, queued answers for the commands
 * that ask for a user number. Much of the coverage is about failure paths, since a closed port, an
 * unchosen mode and a cancelled prompt each leave a different mix of changed and unchanged state.
 */
#include "console/user_commands.h"

#include "tests/console/window_fixture.h"

namespace k4::test {
namespace {

class UserCommandsTest : public WindowTest {
  protected:
    UserCommands users{cs};
};

TEST_F(UserCommandsTest, RegUserFramesFromModeRoleAndId) {
    // The mode affects only the command byte: 2C2R sends 02, the other modes listed here send 01.
    // The user number follows with its high byte first, then the role.
    struct Case {
        const char* mode;
        const char* role;
        const char* id;
        const char* frame;
        int userId;
    } cases[] = {
        {"1CNR", "1", "0", "F5 01 00 00 01 00 00 F5", 0},  // the selections at start
        {"2C2R", "2", "300", "F5 02 01 2C 02 00 2D F5", 300},
        {"1C3R", "3", "1234", "F5 01 00 7B 03 00 79 F5", 123},  // three characters only
        {"3C3R", "1", "abc", "F5 01 00 00 01 00 00 F5", 0},
        {"MOFN", "1", "-5", "F5 01 FF FB 01 00 04 F5", -5},  // two's complement
        {"NCNR", "2", " 42", "F5 01 00 2A 02 00 29 F5", 42},
        {"1CNR", "1", "+7x", "F5 01 00 07 01 00 07 F5", 7},
        {"1CNR", "1", "-99", "F5 01 FF 9D 01 00 62 F5", -99},
        {"1CNR", "1", "999", "F5 01 03 E7 01 00 E4 F5", 999},
        {"1CNR", "1", "", "F5 01 00 00 01 00 00 F5", 0},
        {"1CNR", "1", "  12", "F5 01 00 01 01 00 01 F5", 1},  // "  1" is what is read
    };
    // For the 300 row the number splits into 01 2C, and the check byte is 02 ^ 01 ^ 2C ^ 02 ^ 00 =
    // 2D.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.role + " / '" + c.id + "'");
        port.writes.clear();
        FillLogs();
        host.Select(IDC_COMBO_REGMODE, c.mode);
        host.Select(IDC_COMBO_ROLE, c.role);
        // The text is cut to three characters before it is converted. Leading blanks and a sign
        // are accepted, conversion stops at the first other character ("+7x" gives 7), and text
        // without a number gives 0.
        host.SetWindowText(IDC_EDIT_USERID, c.id);
        users.OnRegUser();
        EXPECT_EQ(Written(), std::vector<std::string>{c.frame});
        EXPECT_EQ(cs.m_nUserId, c.userId);
        EXPECT_EQ(cs.m_nRole, std::stoi(c.role));
        // The stored mode is the entry's index in the list, so the order of the list entries
        // matters.
        EXPECT_EQ(cs.m_nRegMode, host.GetCurSel(IDC_COMBO_REGMODE));
        EXPECT_EQ(Status(),
                  std::string("Send commands:\r\n\t") + c.frame + " \r\nCapture 1th time...\r\n");
        EXPECT_EQ(Return(), "");
        EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
    }
    EXPECT_TRUE(host.boxes.empty());
}

// Registering copies the window's fields into the state, including the path and address, which the
// frame itself does not carry. The lists stay at their start selections, which already include a
// mode, so the handler does not refuse.
TEST_F(UserCommandsTest, RegUserReadsTheEditableFieldsBack) {
    host.SetWindowText(IDC_EDIT_BINPATH, "/tmp/typed.bin");
    host.SetWindowText(IDC_EDIT_ADDRESS, "0x1000");
    users.OnRegUser();
    EXPECT_EQ(cs.m_strBinPath, "/tmp/typed.bin");
    EXPECT_EQ(cs.m_strAddress, "0x1000");
}

TEST_F(UserCommandsTest, RegUserWithNoModeRefusesAfterEmptyingTheLogs) {
    FillLogs();
    // Puts "old status" on the fake window first; otherwise the last check could not tell a
    // skipped refresh from an empty one.
    cs.RefreshView();
    // Differs from the role selected at start, so reading the list would overwrite it visibly.
    cs.m_nRole = 3;
    host.Select(IDC_COMBO_REGMODE, "----");
    users.OnRegUser();
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"Select 'Reg Mode' or 'GetVersion'."});
    EXPECT_EQ(host.boxes[0].caption, kAppName);
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(cs.m_nRegMode, ENROLL_MODE_NONE);
    EXPECT_EQ(cs.m_nRole, 3);  // not read on this path
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Return(), "");
    // The window is not refreshed on this path.
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], "old status");
}

// A closed port stops only the sending. Mode, role and number are stored, and the capture text is
// logged without a "Send commands" line before it.
TEST_F(UserCommandsTest, RegUserWithPortClosedStillStoresAndLogs) {
    port.open = false;
    FillLogs();
    host.Select(IDC_COMBO_REGMODE, "2C2R");
    host.Select(IDC_COMBO_ROLE, "3");
    host.SetWindowText(IDC_EDIT_USERID, "17");
    users.OnRegUser();
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"Please open serial port first!"});
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(cs.m_nRegMode, ENROLL_MODE_2C2R);
    EXPECT_EQ(cs.m_nRole, 3);
    EXPECT_EQ(cs.m_nUserId, 17);
    EXPECT_EQ(Status(), "\r\nCapture 1th time...\r\n");
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
}

TEST_F(UserCommandsTest, PlainCommandsFramesTextsAndMarks) {
    struct Case {
        const char* name;
        void (UserCommands::*handler)();
        const char* frame;
        const char* after;  // what the handler appends after the frame's log line
    } cases[] = {
        {"1:N Match", &UserCommands::OnMatchAny, "F5 0C 00 00 00 00 0C F5",
         "\r\nCollecting the fingerprint...\r\n"},
        {"Del All", &UserCommands::OnDeleteAll, "F5 05 00 00 01 00 04 F5", ""},
        {"Get UserNum", &UserCommands::OnGetUserCount, "F5 09 00 00 00 00 09 F5", ""},
        {"Get Version", &UserCommands::OnGetVersion, "F5 26 00 00 00 00 26 F5", ""},
        {"Get Fea", &UserCommands::OnGetFeature, "F5 23 00 00 00 00 23 F5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.writes.clear();
        // Refilled for every row, because each of these handlers is expected to empty both logs
        // before it writes.
        FillLogs();
        (users.*c.handler)();
        EXPECT_EQ(Written(), std::vector<std::string>{c.frame});
        EXPECT_EQ(Status(), std::string("Send commands:\r\n\t") + c.frame + " " + c.after);
        EXPECT_EQ(Return(), "");
        EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
    }
    // Set by the match and count rows; the handlers that run after them must leave the marks
    // alone.
    EXPECT_EQ(cs.m_bMatchAnyPending, 1);
    EXPECT_EQ(cs.m_bUserCountQuery, 1);
}

TEST_F(UserCommandsTest, MarksAreSetEvenWithThePortClosed) {
    port.open = false;
    users.OnGetUserCount();
    users.OnMatchAny();
    EXPECT_EQ(cs.m_bUserCountQuery, 1);
    EXPECT_EQ(cs.m_bMatchAnyPending, 1);
    EXPECT_EQ(Status(), "\r\nCollecting the fingerprint...\r\n");
    // One box from each handler. The status holds only the match text, which comes from the second
    // call.
    EXPECT_EQ(host.boxes.size(), 2u);
    EXPECT_TRUE(port.writes.empty());

    // The count query stays marked: the next count reply is shown as a number.
    port.open = true;
    // The reply's first two parameters form the count, high byte first: 01 2C is 256 + 44 = 300.
    Feed(cs, Reply(CMD_USER_COUNT, 0x01, 0x2C, 0));
    EXPECT_NE(Status().find("\r\n The number of user is: 300\r\n"), std::string::npos);
}

TEST_F(UserCommandsTest, NumberedCommandsSendTheEnteredNumber) {
    struct Case {
        const char* name;
        void (UserCommands::*handler)();
        unsigned number;
        const char* frame;
    } cases[] = {
        {"Del Usr", &UserCommands::OnDeleteUser, 1, "F5 04 00 01 00 00 05 F5"},
        {"1:1 Match", &UserCommands::OnMatchOne, 300, "F5 0B 01 2C 00 00 26 F5"},
        {"Get usr Fea", &UserCommands::OnGetUserFeature, 65535, "F5 31 FF FF 00 00 31 F5"},
    };
    // The entered number fills the first two parameters, high byte first. 65535 is the largest
    // value that fits, and its two FF bytes cancel in the XOR, leaving the command byte 31 as the
    // check byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.writes.clear();
        FillLogs();
        host.userNumAnswers.push_back(c.number);
        (users.*c.handler)();
        // An empty queue proves that the handler really asked for the number.
        EXPECT_TRUE(host.userNumAnswers.empty());
        EXPECT_EQ(g_nEnteredUserNum, c.number);
        EXPECT_EQ(Written(), std::vector<std::string>{c.frame});
        EXPECT_EQ(Status(), std::string("Send commands:\r\n\t") + c.frame + " ");
        EXPECT_EQ(Return(), "");
    }
}

TEST_F(UserCommandsTest, CancelledNumberLeavesLogsAndPortAlone) {
    void (UserCommands::*handlers[])() = {&UserCommands::OnDeleteUser, &UserCommands::OnMatchOne,
                                          &UserCommands::OnGetUserFeature};
    // A value no handler was given here, so that any write to the global on the cancel path would
    // show.
    g_nEnteredUserNum = 77;
    // Filled once, not per handler: the text has to survive all three cancelled calls.
    FillLogs();
    for (auto h : handlers) {
        // An empty optional stands for a cancelled prompt; the handler must return before it
        // touches the logs, the port or the stored number.
        host.userNumAnswers.push_back(std::nullopt);
        (users.*h)();
        EXPECT_TRUE(host.userNumAnswers.empty());
    }
    EXPECT_TRUE(port.writes.empty());
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(Status(), "old status");
    EXPECT_EQ(Return(), "old return");
    EXPECT_EQ(g_nEnteredUserNum, 77u);
}

}  // namespace
}  // namespace k4::test
