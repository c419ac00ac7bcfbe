#include "console/ck4_tooldlg.h"

#include <algorithm>

#include "base/format.h"
#include "console/control_ids.h"
#include "console/main_window_controls.h"

namespace k4 {

namespace {

template <class Entries>
void FillList(IDlgHost& host, int id, const Entries& entries, int selected) {
    host.ResetContent(id);
    for (const auto& e : entries) host.AddString(id, e);
    host.SetCurSel(id, selected);
}

void FillList(IDlgHost& host, int id, std::initializer_list<const char*> entries, int selected) {
    FillList<std::initializer_list<const char*>>(host, id, entries, selected);
}

// A list of named codes, and "----" last.
std::vector<std::string> EntriesWithNoChoice(std::span<const NamedCode> codes) {
    std::vector<std::string> entries;
    for (const NamedCode& c : codes) entries.emplace_back(c.entry);
    entries.emplace_back(kNoChoice);
    return entries;
}

}  // namespace

CK4_toolDlg::CK4_toolDlg(IDlgHost& host, const PortMap& portMap, IPortOwner* owner)
    : detail::SerialPortHolder(portMap),
      ConsoleState(host, m_port),
      m_link(*this, m_port, portMap, owner),
      m_baud(*this, m_link),
      m_image(*this),
      m_download(*this),
      m_users(*this),
      m_enroll(*this),
      m_service(*this),
      m_pPortOwner(owner) {}

CK4_toolDlg::~CK4_toolDlg() {
    // Stop the monitor while every handler it could reach still exists.
    m_port.Close();
}

void CK4_toolDlg::OnInitDialog() {
    IDlgHost& h = host();
    RefreshView();

    m_link.ScanComPorts();
    FillPortList(0);

    FillList(h, IDC_COMBO_BAUD, BaudListEntries(), 4);
    FillList(h, IDC_COMBO_PARITY, {"NONE", "EVEN", "ODD"}, 0);
    FillList(h, IDC_COMBO_DATABITS, {"5", "6", "7", "8"}, 3);
    FillList(h, IDC_COMBO_STOPBITS, {"1", "1.5", "2"}, 0);
    m_nRegMode = ENROLL_MODE_1CNR;
    FillList(h, IDC_COMBO_REGMODE, EnrollModeEntries(), m_nRegMode);
    FillList(h, IDC_COMBO_ROLE, {"1", "2", "3"}, 0);
    const std::vector<std::string> colors = EntriesWithNoChoice(LedColors());
    FillList(h, IDC_COMBO_START_COLOR, colors, static_cast<int>(colors.size()) - 1);
    FillList(h, IDC_COMBO_END_COLOR, colors, static_cast<int>(colors.size()) - 1);
    const std::vector<std::string> periods = EntriesWithNoChoice(LedPeriods());
    FillList(h, IDC_COMBO_PERIOD, periods, static_cast<int>(periods.size()) - 1);

    h.EnableWindow(IDC_COMBO_PARITY, false);
    h.EnableWindow(IDC_COMBO_DATABITS, false);
    h.EnableWindow(IDC_COMBO_STOPBITS, false);
    h.EnableWindow(IDC_BTN_START_DOWNLOAD, false);

    FillList(h, IDC_COMBO_BINTYPE, {"Program", "User File"}, 1);
    h.SetWindowText(IDC_EDIT_USERID, "0");
    h.SetCheck(IDC_CHECK_AUTORESET, true);

    m_bRegConfigPending = 0;
    m_nCaptureCount = 0;
    m_bMatchAnyPending = 0;
}

void CK4_toolDlg::OnCommand(int id) {
    const ControlSpec* control = ControlSpecOf(id);
    if (control && control->onClick)
        control->onClick(*this);
}

template <class F>
void CK4_toolDlg::Relink(bool relinks, F&& change) {
    if (relinks)
        ++m_nLinkSession;
    change();
    if (relinks) {
        ++m_nLinkSession;
        m_download.OnLinkChanged();
    }
}

void CK4_toolDlg::OnOpenClose() {
    Relink(true, [this] { m_link.OnOpenClose(); });
}

void CK4_toolDlg::NoteChosenPort() {
    const int sel = host().GetCurSel(IDC_COMBO_PORT);
    if (sel >= 0 && sel < std::clamp(m_nPortCount, 0, 20))
        m_nChosenPort = m_aPortNumbers[sel];
}

void CK4_toolDlg::FillPortList(int chosen) {
    IDlgHost& h = host();
    h.ResetContent(IDC_COMBO_PORT);
    const int ports = std::clamp(m_nPortCount, 0, 20);
    int sel = chosen == 0 && ports > 0 ? 0 : -1;
    for (int i = 0; i < ports; ++i) {
        h.AddString(IDC_COMBO_PORT, StrFormat("COM%d", m_aPortNumbers[i]));
        if (m_aPortNumbers[i] == chosen)
            sel = i;
    }
    h.SetCurSel(IDC_COMBO_PORT, sel);
    if (sel >= 0)
        m_nChosenPort = m_aPortNumbers[sel];
}

void CK4_toolDlg::OnPortsChanged() {
    // The list is the operator's choice: a port that went away leaves nothing chosen, rather
    // than another port that a press of Open would then take for it.
    NoteChosenPort();
    m_link.ScanComPorts();
    FillPortList(m_nChosenPort);
}

void CK4_toolDlg::OnSelChange(int id) {
    if (id == IDC_COMBO_PORT)
        NoteChosenPort();
    if (id >= IDC_COMBO_PORT && id <= IDC_COMBO_STOPBITS) {
        Relink(m_bPortOpened != 0, [this] { m_link.OnLineSettingChange(); });
    } else if (id == IDC_COMBO_BINTYPE) {
        m_download.OnBinTypeChange();
    }
}

void CK4_toolDlg::OnEditChange(int id) {
    // The two logs (1007, 1009) change only by the program: nothing to do for them.
    if (id == IDC_EDIT_ADDRESS)
        m_download.OnAddressChange();
}

void CK4_toolDlg::OnTimer(int id) {
    if (id == TIMER_BAUD_FOLLOW) {
        Relink(m_baud.TickWillFollow(), [this] { m_baud.OnTimer(); });
    } else if (id >= TIMER_ENROLL_ROW_1 && id <= TIMER_ENROLL_ROW_5) {
        m_enroll.OnEnrollParamTimer(id);
    }
}

void CK4_toolDlg::OnSysCommand(int id) {
    if ((id & ~0xF) == ID_ABOUT_BOX)
        host().DoAboutBox();
}

void CK4_toolDlg::OnPortWake() {
    m_port.DispatchPortMessage([this](const PortMessage& msg) { OnPortMessage(msg); });
}

void CK4_toolDlg::OnPortMessage(const PortMessage& msg) {
    switch (msg.message) {
        case WM_PORT_RXCHAR_RUN: {
            // A handler may show a modal box, during which the operator can close or re-open
            // the link; the rest of the run then belongs to a link that is gone.
            const uint64_t session = m_nLinkSession;
            for (uint8_t byte : msg.bytes) {
                OnRxChar(byte, static_cast<long>(msg.portNumber));
                if (m_nLinkSession != session)
                    break;
            }
            break;
        }
        case WM_PORT_LINE_GONE:
            // The line is gone and the failure has been said: the link is closed as by the Close
            // button, so the port is let go (an adapter plugged in again gets its old name back)
            // and nothing more is written to a dead line.
            if (m_bPortOpened) {
                OnCommand(IDC_BTN_OPEN);
                host().SetWindowText(IDC_LABEL_PORT_STATUS, "ERROR");
                AppendStatus(
                    StrFormat("\r\nCOM%u is gone: the link is closed. Open it again "
                              "when the module is back.\r\n",
                              msg.portNumber));
                RefreshView();
            }
            break;
        case WM_PORT_API_FAILURE:
            // A box without an owner: the monitor waits for it, the window stays usable.
            if (m_pPortOwner)
                m_pPortOwner->ShowApiFailure(msg.text);
            else
                MessageBox(msg.text, "Application Error", MB_ICONERROR);
            break;
        default:
            break;
    }
}

}  // namespace k4
