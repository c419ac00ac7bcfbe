// The main window's logic: the console state, every handler and the routing of the window's
// events to them. The Qt window (console/qt) shows the controls and forwards events here; tests
// drive this class through a fake host without a display.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/baud_change.h"
#include "console/bin_download.h"
#include "console/console_state.h"
#include "console/enroll_config.h"
#include "console/image_capture.h"
#include "console/link_control.h"
#include "console/service_commands.h"
#include "console/user_commands.h"
#include "serial/serialport.h"

namespace k4 {

inline constexpr int ID_ABOUT_BOX = 0x10;

namespace detail {
// Holds the port so that it exists before the console state, which keeps a reference to it.
struct SerialPortHolder {
    explicit SerialPortHolder(const PortMap& portMap) : m_port(portMap) {}
    CSerialPort m_port;
};
}  // namespace detail

class CK4_toolDlg : public detail::SerialPortHolder, public ConsoleState {
  public:
    // owner: receives the port's wake-ups (the Qt window, or a test loop).
    CK4_toolDlg(IDlgHost& host, const PortMap& portMap, IPortOwner* owner);
    ~CK4_toolDlg() override;

    // Fills the lists and sets the defaults, as when the window opens.
    void OnInitDialog();
    // Serial devices came or went: the port list shows the ports there are now. The port the
    // operator chose stays chosen while it is there, and is chosen again when it comes back.
    void OnPortsChanged();

    // Events of the window, by control id.
    void OnCommand(int id);     // a button was clicked
    void OnSelChange(int id);   // a list's selection changed (by the operator)
    void OnEditChange(int id);  // an edit's text changed
    void OnTimer(int id);
    void OnSysCommand(int id);  // ID_ABOUT_BOX opens the About box

    // User-interface thread, after IPortOwner::WakeOwner: takes the port's waiting message.
    void OnPortWake();
    void OnPortMessage(const PortMessage& msg);

    // Button 1005: opens or closes the link.
    void OnOpenClose();

    // The COM number the operator chose last (0: none yet).
    int ChosenPort() const { return m_nChosenPort; }

    // Changes whenever the link may have been closed or re-opened.
    uint64_t LinkSession() const { return m_nLinkSession; }

    // m_port (CSerialPort) comes first, from SerialPortHolder.
    LinkControl m_link;
    BaudChange m_baud;
    ImageCapture m_image;
    BinDownload m_download;
    UserCommands m_users;
    EnrollConfig m_enroll;
    ServiceCommands m_service;

  private:
    // Shows the scanned ports, choosing `chosen` where listed (the first port when it is 0).
    void FillPortList(int chosen);
    // The port selected in the list becomes the chosen one.
    void NoteChosenPort();
    // Runs change, which closes or re-opens the link when relinks: the link session moves on
    // around it, and answers owed on the old link are no longer awaited.
    template <class F>
    void Relink(bool relinks, F&& change);

    uint64_t m_nLinkSession = 0;
    int m_nChosenPort = 0;
    IPortOwner* m_pPortOwner;
};

}  // namespace k4
