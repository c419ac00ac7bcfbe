/*
 * Holds the main window's layout as one constant table, with a row for each control, and offers
 * three ways to read it: the whole table, a row by control id, and the box that frames a group. A
 * push button's row also carries the function that its click runs, so a click goes from the row
 * through Own or Part to a handler of the dialog or of one of its parts. The table is never
 * changed at run time, and the lookups hand out views of it or pointers into it, not copies.
 */
#include "console/main_window_controls.h"

#include <array>
#include <string_view>
#include <utility>

#include "console/ck4_tooldlg.h"
#include "console/control_ids.h"

namespace k4 {

namespace {

// A click handled by the logic itself, or by one of its parts.
template <auto Handler>
void Own(CK4_toolDlg& dlg) {
    (dlg.*Handler)();
}
// Both member pointers are template arguments, so each use makes an ordinary function that takes
// only the dialog, needs no stored state and can stand in a constant table.
// Part<&CK4_toolDlg::m_users, &UserCommands::OnRegUser> called with dlg runs
// dlg.m_users.OnRegUser(). The handler must be callable without arguments, and a result would be
// dropped. The inner brackets are needed because a call binds more tightly than the .* operator.
template <auto Member, auto Handler>
void Part(CK4_toolDlg& dlg) {
    ((dlg.*Member).*Handler)();
}

using K = ControlKind;
using G = ControlGroup;
// Short form for the rows below; it is combined by | with CS_DISABLED or CS_RIGHT where a control
// needs both.
constexpr unsigned TAB = CS_TABSTOP;

// The array takes its length from the rows, so adding one needs no count. The four numbers are
// left, top, width and height: the port list begins at 63 and is 46 wide, so it ends at 109,
// inside the "ComPort Init" box that spans 7 to 122. Captions and group boxes have id 0 and are
// told apart by their last text, such as "lblBaudRate" or "grpFunction", while an input usually
// bears its caption's text there. Every push button names a click function; the other kinds have
// none. A new button needs one too.
constexpr std::array kControls = {
    ControlSpec{0, K::Static, "PortNumber:", 15, 23, 45, 8, CS_PLAIN, G::ComPortInit,
                "lblPortNumber"},
    ControlSpec{IDC_COMBO_PORT, K::ComboBox, "", 63, 19, 46, 77, TAB, G::ComPortInit,
                "PortNumber:"},
    ControlSpec{0, K::Static, "BaudRate:", 15, 39, 37, 8, CS_PLAIN, G::ComPortInit, "lblBaudRate"},
    ControlSpec{IDC_COMBO_BAUD, K::ComboBox, "", 63, 35, 46, 78, TAB, G::ComPortInit, "BaudRate:"},
    ControlSpec{0, K::Static, "ParityCheck:", 15, 55, 51, 8, CS_PLAIN, G::ComPortInit,
                "lblParityCheck"},
    ControlSpec{IDC_COMBO_PARITY, K::ComboBox, "", 63, 51, 46, 87, TAB | CS_DISABLED,
                G::ComPortInit, "ParityCheck:"},
    ControlSpec{0, K::Static, "DataBit:", 15, 71, 33, 8, CS_PLAIN, G::ComPortInit, "lblDataBit"},
    ControlSpec{IDC_COMBO_DATABITS, K::ComboBox, "", 63, 67, 46, 70, TAB | CS_DISABLED,
                G::ComPortInit, "DataBit:"},
    ControlSpec{0, K::Static, "StopBit:", 15, 87, 33, 8, CS_PLAIN, G::ComPortInit, "lblStopBit"},
    ControlSpec{IDC_COMBO_STOPBITS, K::ComboBox, "", 63, 83, 46, 50, TAB | CS_DISABLED,
                G::ComPortInit, "StopBit:"},
    ControlSpec{IDC_BTN_OPEN, K::PushButton, "Open", 15, 103, 47, 15, TAB, G::ComPortInit, "Open",
                Own<&CK4_toolDlg::OnOpenClose>},
    ControlSpec{IDC_LABEL_PORT_STATUS, K::Static, "", 81, 107, 25, 9, CS_PLAIN, G::ComPortInit,
                "Port status"},
    ControlSpec{0, K::GroupBox, "ComPort Init", 7, 7, 115, 115, CS_PLAIN, G::None,
                "grpComPortInit"},
    ControlSpec{IDC_EDIT_RETURN, K::LogEdit, "", 128, 19, 211, 94, CS_PLAIN, G::None,
                "Return data from ComPort:"},
    ControlSpec{IDC_LABEL_RETURN, K::Static, "Return data from ComPort:", 124, 7, 112, 11, CS_PLAIN,
                G::None, "Return data from ComPort:"},
    ControlSpec{IDC_EDIT_STATUS, K::LogEdit, "", 129, 144, 210, 140, TAB, G::None,
                "Status Information:"},
    ControlSpec{0, K::Static, "Status Information:", 124, 126, 90, 9, CS_PLAIN, G::None,
                "lblStatusInformation"},
    ControlSpec{0, K::GroupBox, "Function", 7, 125, 116, 158, CS_PLAIN, G::None, "grpFunction"},
    ControlSpec{IDC_BTN_SET_BAUD, K::PushButton, "Set BaudRate", 7, 190, 52, 13, TAB, G::Function,
                "Set BaudRate", Part<&CK4_toolDlg::m_baud, &BaudChange::OnSetBaudRate>},
    ControlSpec{IDC_BTN_REG_USER, K::PushButton, "Reg User", 68, 190, 52, 13, TAB, G::Function,
                "Reg User", Part<&CK4_toolDlg::m_users, &UserCommands::OnRegUser>},
    ControlSpec{IDC_BTN_MATCH_ANY, K::PushButton, "1:N Match", 68, 209, 51, 13, TAB, G::Function,
                "1:N Match", Part<&CK4_toolDlg::m_users, &UserCommands::OnMatchAny>},
    ControlSpec{IDC_BTN_DEL_ALL, K::PushButton, "Del All", 68, 247, 52, 13, TAB, G::Function,
                "Del All", Part<&CK4_toolDlg::m_users, &UserCommands::OnDeleteAll>},
    ControlSpec{IDC_BTN_GET_USERNUM, K::PushButton, "Get UserNum", 68, 228, 52, 13, TAB,
                G::Function, "Get UserNum",
                Part<&CK4_toolDlg::m_users, &UserCommands::OnGetUserCount>},
    ControlSpec{IDC_PROGRESS_DOWNLOAD, K::Progress, "", 7, 309, 331, 7, CS_PLAIN, G::None,
                "Download progress"},
    ControlSpec{0, K::GroupBox, "Download", 7, 331, 331, 46, CS_CENTER, G::None, "grpDownload"},
    ControlSpec{IDC_EDIT_BINPATH, K::Edit, "", 7, 339, 277, 13, TAB | CS_RIGHT, G::Download,
                "BinFile path"},
    ControlSpec{IDC_BTN_BROWSE, K::PushButton, "...", 301, 339, 27, 13, TAB, G::Download,
                "Browse bin file", Part<&CK4_toolDlg::m_download, &BinDownload::OnBrowseBinFile>},
    ControlSpec{IDC_BTN_START_DOWNLOAD, K::PushButton, "Start Download", 263, 356, 65, 15,
                TAB | CS_DISABLED, G::Download, "Start Download",
                Part<&CK4_toolDlg::m_download, &BinDownload::OnStartDownload>},
    ControlSpec{0, K::Static, "Num of Return data:", 192, 115, 84, 10, CS_PLAIN, G::None,
                "lblNumOfReturnData"},
    ControlSpec{IDC_LABEL_RXCOUNT, K::Static, "0", 276, 117, 40, 8, CS_RIGHT, G::None,
                "Num of Return data:"},
    ControlSpec{IDC_BTN_GET_VERSION, K::PushButton, "Get Version", 68, 266, 52, 13, TAB,
                G::Function, "Get Version",
                Part<&CK4_toolDlg::m_users, &UserCommands::OnGetVersion>},
    ControlSpec{IDC_BTN_GET_FEA, K::PushButton, "Get Fea", 7, 248, 52, 13, TAB, G::Function,
                "Get Fea", Part<&CK4_toolDlg::m_users, &UserCommands::OnGetFeature>},
    ControlSpec{IDC_BTN_GET_USR_FEA, K::PushButton, "Get usr Fea", 7, 266, 52, 13, TAB, G::Function,
                "Get usr Fea", Part<&CK4_toolDlg::m_users, &UserCommands::OnGetUserFeature>},
    ControlSpec{IDC_BTN_DEL_USR, K::PushButton, "Del Usr", 7, 229, 52, 13, TAB, G::Function,
                "Del Usr", Part<&CK4_toolDlg::m_users, &UserCommands::OnDeleteUser>},
    ControlSpec{IDC_BTN_MATCH_ONE, K::PushButton, "1:1 Match", 7, 209, 52, 14, TAB, G::Function,
                "1:1 Match", Part<&CK4_toolDlg::m_users, &UserCommands::OnMatchOne>},
    ControlSpec{0, K::GroupBox, "Show Image", 355, 7, 200, 223, CS_PLAIN, G::None, "grpShowImage"},
    ControlSpec{IDC_IMAGE, K::ImageView, "Image", 365, 17, 182, 207, TAB, G::ShowImage, "Image"},
    ControlSpec{IDC_BTN_GET_IMAGE, K::PushButton, "Get Image", 355, 251, 60, 14, TAB, G::None,
                "Get Image", Part<&CK4_toolDlg::m_image, &ImageCapture::OnGetImage>},
    ControlSpec{IDC_BTN_SAVE_IMAGE, K::PushButton, "Save Image", 497, 250, 53, 14, TAB, G::None,
                "Save Image", Part<&CK4_toolDlg::m_image, &ImageCapture::OnSaveImage>},
    ControlSpec{IDC_PROGRESS_IMAGE, K::Progress, "", 355, 239, 196, 7, CS_PLAIN, G::None,
                "Image progress"},
    ControlSpec{IDC_BTN_CALIBRATION, K::PushButton, "Calibration", 353, 357, 55, 14, TAB,
                G::VantroDebug, "Calibration",
                Part<&CK4_toolDlg::m_service, &ServiceCommands::OnCalibration>},
    ControlSpec{IDC_BTN_SWITCH_CMD, K::PushButton, "Switch Cmd", 353, 338, 55, 15, TAB,
                G::VantroDebug, "Switch Cmd",
                Part<&CK4_toolDlg::m_service, &ServiceCommands::OnSwitchCmd>},
    ControlSpec{IDC_COMBO_BINTYPE, K::ComboBox, "", 62, 357, 57, 46, TAB, G::Download,
                "BinFile Type:"},
    ControlSpec{0, K::Static, "BinFile Type:", 7, 359, 52, 11, CS_PLAIN, G::Download,
                "lblBinFileType"},
    ControlSpec{0, K::GroupBox, "Vantro Debug", 351, 326, 205, 52, CS_PLAIN, G::None,
                "grpVantroDebug"},
    ControlSpec{IDC_EDIT_ADDRESS, K::Edit, "", 150, 357, 46, 13, TAB, G::Download, "Addr:"},
    ControlSpec{0, K::Static, "Addr:", 127, 359, 21, 11, CS_PLAIN, G::Download, "lblAddr"},
    ControlSpec{IDC_COMBO_REGMODE, K::ComboBox, "", 68, 135, 49, 12, TAB, G::Function, "Reg Mode:"},
    ControlSpec{0, K::Static, "Reg Mode:", 14, 139, 52, 11, CS_PLAIN, G::Function, "lblRegMode"},
    ControlSpec{IDC_COMBO_ROLE, K::ComboBox, "", 95, 171, 24, 12, TAB, G::Function, "Role:"},
    ControlSpec{0, K::Static, "Role:", 69, 174, 22, 11, CS_PLAIN, G::Function, "lblRole"},
    ControlSpec{IDC_EDIT_USERID, K::Edit, "", 24, 171, 35, 13, TAB | CS_RIGHT, G::Function, "Id:"},
    ControlSpec{0, K::Static, "Id:", 11, 174, 13, 11, CS_PLAIN, G::Function, "lblId"},
    ControlSpec{IDC_CHECK_AUTORESET, K::CheckBox, "AutoReset", 200, 359, 46, 10, TAB, G::Download,
                "AutoReset"},
    ControlSpec{IDC_BTN_SET_REGMODE, K::PushButton, "Set", 68, 153, 50, 14, TAB, G::Function, "Set",
                Part<&CK4_toolDlg::m_enroll, &EnrollConfig::OnSetRegMode>},
    ControlSpec{0, K::Static, "SetRegMode:", 11, 156, 53, 8, CS_PLAIN, G::Function,
                "lblSetRegMode"},
    ControlSpec{0, K::Static, "Start color：", 355, 276, 41, 8, CS_PLAIN, G::None, "lblStartColor"},
    ControlSpec{IDC_COMBO_START_COLOR, K::ComboBox, "", 397, 273, 48, 30, TAB, G::None,
                "Start color："},
    ControlSpec{0, K::Static, "End Color：", 447, 277, 41, 8, CS_PLAIN, G::None, "lblEndColor"},
    ControlSpec{IDC_COMBO_END_COLOR, K::ComboBox, "", 503, 273, 48, 30, TAB, G::None,
                "End Color："},
    ControlSpec{0, K::Static, "Display period：", 355, 298, 41, 8, CS_PLAIN, G::None,
                "lblDisplayPeriod"},
    ControlSpec{IDC_COMBO_PERIOD, K::ComboBox, "", 397, 296, 48, 30, TAB, G::None,
                "Display period："},
    ControlSpec{IDC_BTN_LED_SEND, K::PushButton, "Send", 447, 295, 50, 14, TAB, G::None, "Send",
                Part<&CK4_toolDlg::m_service, &ServiceCommands::OnLedSend>},
    ControlSpec{IDC_BTN_LED_STOP, K::PushButton, "Stop", 501, 295, 50, 14, TAB, G::None, "Stop",
                Part<&CK4_toolDlg::m_service, &ServiceCommands::OnLedStop>},
};

}  // namespace

// The span refers to the table itself, which lives as long as the program, so callers may keep it
// or pointers to its rows. Rows come in the order written above, where a group's box may stand
// before or after its members: "Download" comes before them, "ComPort Init" after.
std::span<const ControlSpec> MainWindowControls() {
    return kControls;
}

// Searches from the top and returns the first row with this id, or null when there is none, so
// callers must test the result before using it. Use it only for controls with an id of their own:
// captions and boxes share id 0, and asking for 0 gives just the first of them, the "PortNumber:"
// caption. The pointer leads into the constant table and must not be freed.
const ControlSpec* ControlSpecOf(int id) {
    for (const ControlSpec& c : kControls)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Works in two steps, from the group to its box's object name and from that name to the row.
// G::Download gives "grpDownload", which finds the box titled "Download" at 7, 331. The box rows
// themselves are in G::None, so the group field of a row cannot be used to find them. A new group
// with a box needs a pair here as well as its row in the table, and a name changed in one place
// must be changed in the other.
const ControlSpec* GroupBoxSpec(ControlGroup group) {
    // The object name of each group's box.
    constexpr std::pair<ControlGroup, std::string_view> kBoxes[] = {
        {G::ComPortInit, "grpComPortInit"}, {G::Function, "grpFunction"},
        {G::Download, "grpDownload"},       {G::ShowImage, "grpShowImage"},
        {G::VantroDebug, "grpVantroDebug"},
    };
    for (const auto& [g, name] : kBoxes) {
        if (g != group)
            continue;
        // Kind and name must both match, so a control of another kind that happened to bear the
        // same name would not be returned as a box.
        for (const ControlSpec& c : kControls)
            if (c.kind == K::GroupBox && c.name == name)
                return &c;
    }
    // Reached for G::None, which has no pair, and also when a pair's name matches no box row. A
    // caller must therefore be ready for a control that has no frame around it, such as "Get
    // Image", which lies below the "Show Image" box (251 against its lower edge at 7 + 223 = 230)
    // and belongs to no group.
    return nullptr;
}

}  // namespace k4
