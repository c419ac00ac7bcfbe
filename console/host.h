// What the window's logic needs from the window that shows it: controls, logs, boxes, dialogs
// and timers. The Qt window implements it; tests answer it with a small fake. The port it
// talks through is IPort (serial/port_interface.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "serial/port_interface.h"

namespace k4 {

// Message box styles and results, as the handlers use them.
enum : unsigned {
    MB_OK = 0x0,
    MB_ICONERROR = 0x10,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40
};
enum : int { IDOK = 1, IDCANCEL = 2 };

// Caption of message boxes that are shown without one of their own.
inline constexpr const char* kAppName = "K4_tool";

struct FileDialogSpec {
    bool save = false;        // save dialog (asks before overwriting) or open dialog
    std::string defaultName;  // file name offered at first
    std::string defaultExt;   // added to a typed name that has no extension
    std::string filter;       // "description|pattern|" pairs, e.g. "(*.bin)|*.bin|"
};

class IDlgHost {
  public:
    virtual ~IDlgHost() = default;

    // Controls of the main window, by control id. Texts are UTF-8.
    virtual void SetWindowText(int id, const std::string& text) = 0;
    virtual std::string GetWindowText(int id) const = 0;
    virtual void EnableWindow(int id, bool enable) = 0;
    virtual bool IsWindowEnabled(int id) const = 0;

    // Drop-down lists. SetCurSel raises no selection-change notification.
    virtual void ResetContent(int id) = 0;
    virtual void AddString(int id, const std::string& text) = 0;
    virtual int GetCount(int id) const = 0;
    virtual int GetCurSel(int id) const = 0;  // -1 when nothing is selected
    virtual void SetCurSel(int id, int index) = 0;
    virtual std::string GetLBText(int id, int index) const = 0;  // "" for a bad index

    virtual bool GetCheck(int id) const = 0;
    virtual void SetCheck(int id, bool checked) = 0;

    virtual void SetProgressRange(int id, int lo, int hi) = 0;
    virtual void SetProgressPos(int id, int pos) = 0;

    // The two logs (1007, 1009). Only what changed is pushed: a replacement or a tail.
    virtual void SetLogText(int id, std::string_view text) = 0;
    virtual void AppendLogText(int id, std::string_view text) = 0;
    virtual void ScrollLogToTop(int id) = 0;
    virtual void ScrollLogToEnd(int id) = 0;

    // The image view is to be painted again.
    virtual void InvalidateImage() = 0;

    // Modal boxes and dialogs. Each returns when the operator has closed it.
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
    virtual bool DoGetUserNumDialog(unsigned& number) = 0;
    virtual bool DoSetBaudRateDialog(int& selectedIndex, bool& keepForever) = 0;
    // The texts of the six lists of the enrollment dialog, when it was closed by an accepted OK.
    virtual bool DoSetRegModeDialog(std::array<std::string, 6>& selections) = 0;
    virtual bool DoFileDialog(const FileDialogSpec& request, std::string& path) = 0;
    virtual void DoAboutBox() = 0;

    // One-shot use of window timers by id; the window calls back OnTimer(id) of the console.
    virtual void SetTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;

    // A short pause of the user-interface thread.
    virtual void Pause(int milliseconds) = 0;
};

}  // namespace k4
