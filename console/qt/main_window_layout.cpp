/*
 * Holds the main window's layout as constant data, one table row per control with its number,
 * kind, caption, box, style bits, group and name. Code such as FitTextsToControls walks the rows
 * through MainWindowControls instead of repeating positions, and GroupBoxSpec leads from a group
 * to the row of its frame. Rows numbered 0 are looked up by name, so a name here and the strings
 * that search for it must change together. Nothing is written at run time, so no call has to come
 * first.
 */
#include "console/qt/main_window_layout.h"

#include <array>
#include <string_view>

namespace k4 {

namespace {

using K = ControlKind;
using G = ControlGroup;
// Style bits combine with |: the ParityCheck list and the Start Download button carry both TAB and
// CS_DISABLED. The short name keeps the rows readable.
constexpr unsigned TAB = CS_TABSTOP;

// Boxes are x, y, width and height in dialog units. Grouped controls share the origin of their
// group box: the PortNumber label at 15, 23 lies 8 right of and 16 below the corner of its box at
// 7, 7. Some list heights run over the rows beneath (19 + 77 = 96, with the BaudRate list at 35),
// so they are not the height of a closed list. Both LED rows end at 551, as 503 + 48 and 501 + 50.
// FitTextsToControls grows texts in this order, each pushing its neighbours before the next is
// measured.
constexpr std::array kControls = {
    ControlSpec{0, K::Static, "PortNumber:", 15, 23, 45, 8, CS_PLAIN, G::ComPortInit,
                "lblPortNumber"},
    ControlSpec{1000, K::ComboBox, "", 63, 19, 46, 77, TAB, G::ComPortInit, "PortNumber:"},
    ControlSpec{0, K::Static, "BaudRate:", 15, 39, 37, 8, CS_PLAIN, G::ComPortInit, "lblBaudRate"},
    ControlSpec{1001, K::ComboBox, "", 63, 35, 46, 78, TAB, G::ComPortInit, "BaudRate:"},
    ControlSpec{0, K::Static, "ParityCheck:", 15, 55, 51, 8, CS_PLAIN, G::ComPortInit,
                "lblParityCheck"},
    ControlSpec{1002, K::ComboBox, "", 63, 51, 46, 87, TAB | CS_DISABLED, G::ComPortInit,
                "ParityCheck:"},
    ControlSpec{0, K::Static, "DataBit:", 15, 71, 33, 8, CS_PLAIN, G::ComPortInit, "lblDataBit"},
    ControlSpec{1003, K::ComboBox, "", 63, 67, 46, 70, TAB | CS_DISABLED, G::ComPortInit,
                "DataBit:"},
    ControlSpec{0, K::Static, "StopBit:", 15, 87, 33, 8, CS_PLAIN, G::ComPortInit, "lblStopBit"},
    ControlSpec{1004, K::ComboBox, "", 63, 83, 46, 50, TAB | CS_DISABLED, G::ComPortInit,
                "StopBit:"},
    ControlSpec{1005, K::PushButton, "Open", 15, 103, 47, 15, TAB, G::ComPortInit, "Open"},
    ControlSpec{1006, K::Static, "", 81, 107, 25, 9, CS_PLAIN, G::ComPortInit, "Port status"},
    ControlSpec{0, K::GroupBox, "ComPort Init", 7, 7, 115, 115, CS_PLAIN, G::None,
                "grpComPortInit"},
    ControlSpec{1007, K::LogEdit, "", 128, 19, 211, 94, CS_PLAIN, G::None,
                "Return data from ComPort:"},
    ControlSpec{1008, K::Static, "Return data from ComPort:", 124, 7, 112, 11, CS_PLAIN, G::None,
                "Return data from ComPort:"},
    ControlSpec{1009, K::LogEdit, "", 129, 144, 210, 140, TAB, G::None, "Status Information:"},
    ControlSpec{0, K::Static, "Status Information:", 124, 126, 90, 9, CS_PLAIN, G::None,
                "lblStatusInformation"},
    ControlSpec{0, K::GroupBox, "Function", 7, 125, 116, 158, CS_PLAIN, G::None, "grpFunction"},
    ControlSpec{1010, K::PushButton, "Set BaudRate", 7, 190, 52, 13, TAB, G::Function,
                "Set BaudRate"},
    ControlSpec{1011, K::PushButton, "Reg User", 68, 190, 52, 13, TAB, G::Function, "Reg User"},
    ControlSpec{1012, K::PushButton, "1:N Match", 68, 209, 51, 13, TAB, G::Function, "1:N Match"},
    ControlSpec{1013, K::PushButton, "Del All", 68, 247, 52, 13, TAB, G::Function, "Del All"},
    ControlSpec{1014, K::PushButton, "Get UserNum", 68, 228, 52, 13, TAB, G::Function,
                "Get UserNum"},
    ControlSpec{1015, K::Progress, "", 7, 309, 331, 7, CS_PLAIN, G::None, "Download progress"},
    ControlSpec{0, K::GroupBox, "Download", 7, 331, 331, 46, CS_CENTER, G::None, "grpDownload"},
    ControlSpec{1016, K::Edit, "", 7, 339, 277, 13, TAB | CS_RIGHT, G::Download, "BinFile path"},
    ControlSpec{1017, K::PushButton, "...", 301, 339, 27, 13, TAB, G::Download, "Browse bin file"},
    ControlSpec{1018, K::PushButton, "Start Download", 263, 356, 65, 15, TAB | CS_DISABLED,
                G::Download, "Start Download"},
    ControlSpec{0, K::Static, "Num of Return data:", 192, 115, 84, 10, CS_PLAIN, G::None,
                "lblNumOfReturnData"},
    ControlSpec{1019, K::Static, "0", 276, 117, 40, 8, CS_RIGHT, G::None, "Num of Return data:"},
    ControlSpec{1021, K::PushButton, "Get Version", 68, 266, 52, 13, TAB, G::Function,
                "Get Version"},
    ControlSpec{1022, K::PushButton, "Get Fea", 7, 248, 52, 13, TAB, G::Function, "Get Fea"},
    ControlSpec{1025, K::PushButton, "Get usr Fea", 7, 266, 52, 13, TAB, G::Function,
                "Get usr Fea"},
    ControlSpec{1032, K::PushButton, "Del Usr", 7, 229, 52, 13, TAB, G::Function, "Del Usr"},
    ControlSpec{1033, K::PushButton, "1:1 Match", 7, 209, 52, 14, TAB, G::Function, "1:1 Match"},
    ControlSpec{0, K::GroupBox, "Show Image", 355, 7, 200, 223, CS_PLAIN, G::None, "grpShowImage"},
    ControlSpec{1034, K::ImageView, "Image", 365, 17, 182, 207, TAB, G::ShowImage, "Image"},
    ControlSpec{1035, K::PushButton, "Get Image", 355, 251, 60, 14, TAB, G::None, "Get Image"},
    ControlSpec{1036, K::PushButton, "Save Image", 497, 250, 53, 14, TAB, G::None, "Save Image"},
    ControlSpec{1026, K::Progress, "", 355, 239, 196, 7, CS_PLAIN, G::None, "Image progress"},
    ControlSpec{1045, K::PushButton, "Calibration", 353, 357, 55, 14, TAB, G::VantroDebug,
                "Calibration"},
    ControlSpec{1047, K::PushButton, "Switch Cmd", 353, 338, 55, 15, TAB, G::VantroDebug,
                "Switch Cmd"},
    ControlSpec{1049, K::ComboBox, "", 62, 357, 57, 46, TAB, G::Download, "BinFile Type:"},
    ControlSpec{0, K::Static, "BinFile Type:", 7, 359, 52, 11, CS_PLAIN, G::Download,
                "lblBinFileType"},
    ControlSpec{0, K::GroupBox, "Vantro Debug", 351, 326, 205, 52, CS_PLAIN, G::None,
                "grpVantroDebug"},
    ControlSpec{1051, K::Edit, "", 150, 357, 46, 13, TAB, G::Download, "Addr:"},
    ControlSpec{0, K::Static, "Addr:", 127, 359, 21, 11, CS_PLAIN, G::Download, "lblAddr"},
    ControlSpec{1057, K::ComboBox, "", 68, 135, 49, 12, TAB, G::Function, "Reg Mode:"},
    ControlSpec{0, K::Static, "Reg Mode:", 14, 139, 52, 11, CS_PLAIN, G::Function, "lblRegMode"},
    ControlSpec{1058, K::ComboBox, "", 95, 171, 24, 12, TAB, G::Function, "Role:"},
    ControlSpec{0, K::Static, "Role:", 69, 174, 22, 11, CS_PLAIN, G::Function, "lblRole"},
    ControlSpec{1059, K::Edit, "", 24, 171, 35, 13, TAB | CS_RIGHT, G::Function, "Id:"},
    ControlSpec{0, K::Static, "Id:", 11, 174, 13, 11, CS_PLAIN, G::Function, "lblId"},
    ControlSpec{1060, K::CheckBox, "AutoReset", 200, 359, 46, 10, TAB, G::Download, "AutoReset"},
    ControlSpec{1023, K::PushButton, "Set", 68, 153, 50, 14, TAB, G::Function, "Set"},
    ControlSpec{0, K::Static, "SetRegMode:", 11, 156, 53, 8, CS_PLAIN, G::Function,
                "lblSetRegMode"},
    ControlSpec{0, K::Static, "Start color：", 355, 276, 41, 8, CS_PLAIN, G::None, "lblStartColor"},
    ControlSpec{1068, K::ComboBox, "", 397, 273, 48, 30, TAB, G::None, "Start color："},
    ControlSpec{0, K::Static, "End Color：", 447, 277, 41, 8, CS_PLAIN, G::None, "lblEndColor"},
    ControlSpec{1069, K::ComboBox, "", 503, 273, 48, 30, TAB, G::None, "End Color："},
    ControlSpec{0, K::Static, "Display period：", 355, 298, 41, 8, CS_PLAIN, G::None,
                "lblDisplayPeriod"},
    ControlSpec{1064, K::ComboBox, "", 397, 296, 48, 30, TAB, G::None, "Display period："},
    ControlSpec{1046, K::PushButton, "Send", 447, 295, 50, 14, TAB, G::None, "Send"},
    ControlSpec{1070, K::PushButton, "Stop", 501, 295, 50, 14, TAB, G::None, "Stop"},
};

}  // namespace

// The span points into static storage, so the addresses of its rows stay valid for the whole run
// and callers may keep them. A row added to the table reaches every loop over the span with no
// change here.
std::span<const ControlSpec> MainWindowControls() {
    return kControls;
}

// A box has number 0 and belongs to group None itself, so only its name ties it to the group it
// frames: Download leads to grpDownload and the box at 7, 331. The result is null for None, and
// also when no row has the name, so callers must check it.
const ControlSpec* GroupBoxSpec(ControlGroup group) {
    const char* name = nullptr;
    // A new group needs a case here and a GroupBox row of the same name. Each case that does not
    // return must set name, because the search reads it as a string.
    switch (group) {
        case G::None:
            return nullptr;
        case G::ComPortInit:
            name = "grpComPortInit";
            break;
        case G::Function:
            name = "grpFunction";
            break;
        case G::Download:
            name = "grpDownload";
            break;
        case G::ShowImage:
            name = "grpShowImage";
            break;
        case G::VantroDebug:
            name = "grpVantroDebug";
            break;
    }
    // Testing the kind keeps a label or button of the same name from being taken for the frame.
    // The string_view makes == compare characters, where two plain pointers would be compared by
    // address.
    for (const ControlSpec& c : kControls)
        if (c.kind == K::GroupBox && std::string_view(c.name) == name)
            return &c;
    return nullptr;
}

}  // namespace k4
