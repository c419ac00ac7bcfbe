// The main window's logic: the console state, every handler and the routing of the window's
// events to them. The Qt window (console/qt) shows the controls and forwards events here; tests
// drive this class through a fake host without a display.
#pragma once

#include <array>
#include <string>

#include "download/bin_download.h"
#include "image/image_capture.h"
#include "protocol/console_state.h"
#include "serial/baud_change.h"
#include "serial/link_control.h"
#include "serial/serialport.h"

namespace k4 {

// Timers 3 to 7 pace the enrollment parameters.
inline constexpr int TIMER_ENROLL_ROW_1 = 3;
inline constexpr int TIMER_ENROLL_ROW_5 = 7;
inline constexpr int ENROLL_STEP_DELAY = 500;
inline constexpr int SWITCH_PAUSE = 20;
inline constexpr int ID_ABOUT_BOX = 0x10;

// The six enrollment parameter rows (P1, P2, P3 of six CMD_SET_ENROLL_PARAM frames).
extern int g_enrollParamRows[6][3];
extern int g_bEnrollParamsConfirmed;
extern unsigned g_nEnteredUserNum;

class CK4_toolDlg : public ConsoleState {
public:
    // owner: receives the port's wake-ups (the Qt window, or a test loop).
    CK4_toolDlg(IDlgHost& host, const PortMap& portMap, IPortOwner* owner);
    ~CK4_toolDlg() override;

    // Fills the lists and sets the defaults, as when the window opens.
    void OnInitDialog();

    // Events of the window, by control id.
    void OnCommand(int id);     // a button was clicked
    void OnSelChange(int id);   // a list's selection changed (by the operator)
    void OnEditChange(int id);  // an edit's text changed
    void OnTimer(int id);
    void OnSysCommand(int id);  // ID_ABOUT_BOX opens the About box

    // User-interface thread, after IPortOwner::WakeOwner: takes the port's waiting message.
    void OnPortWake();
    void OnPortMessage(const PortMessage& msg);

    // Handlers (user management, enrollment configuration, indicator and service).
    void OnRegUser();
    void OnMatchAny();
    void OnDeleteAll();
    void OnGetUserCount();
    void OnGetVersion();
    void OnGetFeature();
    void OnGetUserFeature();
    void OnDeleteUser();
    void OnMatchOne();
    bool AskUserNumber();
    void OnSetRegMode();
    void OnEnrollParamTimer(int id);
    void OnLedSend();
    void OnLedStop();
    void OnCalibration();
    void OnSwitchCmd();

    CSerialPort m_port;
    LinkControl m_link;
    BaudChange m_baud;
    ImageCapture m_image;
    BinDownload m_download;

protected:
    void OnImageReplyByte() override { m_image.OnImageReplyByte(); }
    void OnDownloadReply() override { m_download.OnDownloadReply(); }
    void OnResetReply() override { m_download.OnResetReply(); }
    void OnVerifyReplyByte() override { m_download.OnVerifyReplyByte(); }
};

}  // namespace k4
