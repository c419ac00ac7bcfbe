// The controls of the main window in template order (which is also the tab order): their ids,
// captions, positions and sizes in dialog units, and what a click on each runs. The Qt window
// builds its controls from this table and the logic dispatches clicks through it.
#pragma once

#include <span>

namespace k4 {

class CK4_toolDlg;

enum class ControlKind {
    Static,
    GroupBox,
    ComboBox,
    PushButton,
    Edit,
    LogEdit,
    Progress,
    CheckBox,
    ImageView
};

enum ControlStyle : unsigned {
    CS_PLAIN = 0,
    CS_TABSTOP = 1u << 0,   // part of the tab order
    CS_DISABLED = 1u << 1,  // disabled when the window opens
    CS_RIGHT = 1u << 2,     // text aligned right
    CS_CENTER = 1u << 3,    // group box title centred
};

enum class ControlGroup { None, ComPortInit, Function, Download, ShowImage, VantroDebug };

struct ControlSpec {
    int id;  // 0: a static or group box without an id
    ControlKind kind;
    const char* text;  // UTF-8
    int x, y, cx, cy;  // dialog units
    unsigned style;
    ControlGroup group;  // the group box it sits in
    const char* name;    // object name (controls without an id) or accessible name
    void (*onClick)(CK4_toolDlg&) = nullptr;  // a button's handler
};

// The main window: 575 x 386 dialog units.
inline constexpr int kMainWindowWidth = 575;
inline constexpr int kMainWindowHeight = 386;

std::span<const ControlSpec> MainWindowControls();
// The entry of the control with this id, or nullptr.
const ControlSpec* ControlSpecOf(int id);
// The entry of the group box of a group, or nullptr for ControlGroup::None.
const ControlSpec* GroupBoxSpec(ControlGroup group);

}  // namespace k4
