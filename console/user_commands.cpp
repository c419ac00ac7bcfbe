/*
 * Turns the user buttons into command frames sent through the shared ConsoleState. Enrollment
 * takes its mode, role and id from the window; the commands for one user ask for the number in a
 * dialog and go through SendForEnteredUser. Replies are not handled here: the handlers only leave
 * the mode, id and pending flags in ConsoleState.
 */
#include "console/user_commands.h"

#include "console/control_ids.h"
#include "protocol/command_frames.h"
#include "protocol/enroll_step.h"

namespace k4 {

unsigned g_nEnteredUserNum = 0;

// "1234" gives 123, "-12" gives -12 and "+7a" gives 7. At most three digits are read, so the value
// cannot overflow an int.
int ParseUserIdField(const std::string& text) {
    // The field is read with room for three characters only.
    const std::string s = text.substr(0, 3);
    // Leading white space uses up the three characters: two spaces followed by 12 give 1.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) value = value * 10 + (s[i] - '0');
    return negative ? -value : value;
}

void UserCommands::OnRegUser() {
    IDlgHost& host = m_cs.host();
    m_cs.ReadView();
    m_cs.ClearLogs();
    m_cs.m_nRegMode = host.GetCurSel(IDC_COMBO_REGMODE);
    if (m_cs.m_nRegMode == ENROLL_MODE_NONE) {
        m_cs.MessageBox("Select 'Reg Mode' or 'GetVersion'.");
        return;
    }
    // The list index counts from 0 and the role from 1, so the first entry is role 1.
    m_cs.m_nRole = host.GetCurSel(IDC_COMBO_ROLE) + 1;
    const int code = EnrollFirstCode(m_cs.m_nRegMode);
    m_cs.m_nUserId = ParseUserIdField(host.GetWindowText(IDC_EDIT_USERID));
    // A negative id wraps here: -1 becomes 0xFFFFFFFF.
    const auto id = static_cast<uint32_t>(m_cs.m_nUserId);
    m_cs.SendFrame(EnrollStartFrame(code, id, m_cs.m_nRole));
    m_cs.AppendStatus("\r\nCapture 1th time...\r\n");
    m_cs.RefreshView();
}

void UserCommands::OnMatchAny() {
    // Set before the frame goes out, so the flag is in place when the reply comes.
    m_cs.m_bMatchAnyPending = 1;
    m_cs.ClearLogs();
    m_cs.SendFrame(MatchAnyFrame());
    m_cs.AppendStatus("\r\nCollecting the fingerprint...\r\n");
    m_cs.RefreshView();
}

void UserCommands::OnDeleteAll() {
    m_cs.ClearLogs();
    m_cs.SendFrame(DeleteAllFrame());
}

void UserCommands::OnGetUserCount() {
    m_cs.ClearLogs();
    m_cs.m_bUserCountQuery = 1;
    m_cs.SendFrame(UserCountFrame());
}

void UserCommands::OnGetVersion() {
    m_cs.ClearLogs();
    m_cs.SendFrame(ReadVersionFrame());
}

void UserCommands::OnGetFeature() {
    m_cs.ClearLogs();
    m_cs.SendFrame(ReadFeatureFrame());
}

void UserCommands::OnGetUserFeature() {
    SendForEnteredUser(CMD_READ_USER_FEATURE);
}
void UserCommands::OnDeleteUser() {
    SendForEnteredUser(CMD_DELETE_USER);
}
void UserCommands::OnMatchOne() {
    SendForEnteredUser(CMD_MATCH_ONE);
}

bool UserCommands::AskUserNumber() {
    unsigned number = 0;
    if (!m_cs.host().DoGetUserNumDialog(number))
        return false;
    // Stored only after confirmation; a cancelled dialog keeps the previous number.
    g_nEnteredUserNum = number;
    return true;
}

// The dialog comes before the logs are cleared, so cancelling leaves the window's logs as they
// were and sends nothing.
void UserCommands::SendForEnteredUser(int code) {
    if (!AskUserNumber())
        return;
    m_cs.ClearLogs();
    m_cs.SendFrame(UserFrame(code, g_nEnteredUserNum));
}

}  // namespace k4
