#include "console/link_control.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/port_name.h"
#include "console/control_ids.h"
#include "protocol/command_frames.h"
#include "serial/port_access.h"

namespace k4 {

namespace {

// ScanComPorts stores at most this many numbers, and OpenLink refuses an index beyond them.
inline constexpr int kMaxPorts = 20;
inline constexpr uint32_t kLinkWatchMask = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY;
inline constexpr uint32_t kLinkOutBufferSize = 196608;
// A list text is read as through a 7-character buffer with its terminator.
inline constexpr size_t kListTextLimit = 6;

std::string PermissionText(const std::string& port, const std::string& device) {
    const std::string text = "\r\n" + port + ": permission denied.";
    const std::string hint = PermissionHint(device, "\r\n", "\t");
    return hint.empty() ? text : text + " " + hint;
}

}  // namespace

std::string OpenFailureStatus(unsigned comNumber, const PortError& failure) {
    std::string port = "COM" + std::to_string(comNumber);
    if (!failure.device.empty())
        port += " (" + failure.device + ")";
    switch (failure.kind) {
        case PortErrorKind::Busy:
            // A would-block open (a lease) says nothing of a holder: the label alone reports it.
            if (failure.err != EBUSY)
                return {};
            if (failure.notALock)
                return "\r\n" + port + ": " + NotALockText(*failure.notALock) + ".";
            if (failure.holder && !failure.holder->program.empty())
                return StrFormat("\r\n%s is in use by %s (pid %ld).", port.c_str(),
                                 failure.holder->program.c_str(), failure.holder->pid);
            if (failure.holder)
                return StrFormat("\r\n%s is in use by another program (pid %ld).", port.c_str(),
                                 failure.holder->pid);
            return "\r\n" + port + " is in use by a program this account cannot see.";
        case PortErrorKind::NoPermission:
            if (!failure.foreignOwner.empty())
                return "\r\n" + port + ": " +
                       ForeignDeviceText(failure.device, failure.foreignOwner) + ".";
            // A read-only file system is no matter of groups: the label alone reports it.
            if (failure.err == EROFS)
                return {};
            return PermissionText(port, failure.device);
        default:
            return {};
    }
}

void LinkControl::ReportOpenFailure() {
    // An OpenLink that stopped before the port was tried leaves LastOpenFailure from some earlier
    // attempt; without this test that old reason would be shown again.
    if (!m_bOpenTried)
        return;
    const std::string text =
        OpenFailureStatus(static_cast<unsigned>(m_cs.m_nPortNumber), m_port.LastOpenFailure());
    if (text.empty())
        return;
    m_cs.AppendStatus(text);
    m_cs.RefreshView();
}

LinkControl::LinkControl(ConsoleState& cs, CSerialPort& port, const PortMap& map, IPortOwner* owner)
    : m_cs(cs), m_port(port), m_map(map), m_pOwner(owner) {}

void LinkControl::ScanComPorts() {
    int* numbers = m_cs.m_aPortNumbers;
    int& count = m_cs.m_nPortCount;
    count = 0;
    int last = 0;
    const std::vector<std::pair<std::string, std::string>> values = m_map.Values();
    if (const std::string notice = m_map.Notice(); !notice.empty()) {
        m_cs.AppendStatus("\r\n" + notice + "\r\n");
        m_cs.RefreshView();
    }
    for (const auto& [name, data] : values) {
        if (name.find("Device") == std::string::npos)
            continue;
        const int n = static_cast<int>(ComNumberOf(data));
        // 0 counts as no usable number. A repeat is skipped only when it equals the number stored
        // just before it: 3, 3, 5 gives 3, 5.
        if (n == 0 || n == last)
            continue;
        // The limit applies before sorting, so the first twenty in the map's order are kept, not
        // the twenty lowest.
        if (count == kMaxPorts)
            break;
        numbers[count++] = n;
        last = n;
    }
    // Sorts ascending by swapping: 7, 3, 5 becomes 3, 7, 5 in the first round and 3, 5, 7 in the
    // second.
    for (int j = 0; j < count; ++j) {
        for (int i = j; i < count; ++i) {
            if (numbers[j] > numbers[i]) {
                const int t = numbers[j];
                numbers[j] = numbers[i];
                numbers[i] = t;
            }
        }
    }
}

bool LinkControl::OpenLink() {
    m_bOpenTried = false;
    if (m_cs.m_nPortCount <= 0)
        return false;
    IDlgHost& host = m_cs.host();
    const int sel = host.GetCurSel(IDC_COMBO_PORT);
    // A list with no selection gives -1; the upper tests keep the index inside the numbers that
    // the scan stored.
    if (sel < 0 || sel >= m_cs.m_nPortCount || sel >= kMaxPorts)
        return false;
    m_cs.m_nPortNumber = m_cs.m_aPortNumbers[sel];

    auto text = [&](int id) {
        std::string t = host.GetLBText(id, host.GetCurSel(id));
        // "115200" has six characters and passes whole; anything longer is cut to its first six.
        if (t.size() > kListTextLimit)
            t.resize(kListTextLimit);
        return t;
    };
    const std::string baud = text(IDC_COMBO_BAUD);
    const std::string parity = text(IDC_COMBO_PARITY);
    const std::string data = text(IDC_COMBO_DATABITS);
    const std::string stop = text(IDC_COMBO_STOPBITS);
    const std::string definition = LineDefinition(baud, parity, data, stop);

    // Set just before the attempt, so that LastOpenFailure belongs to this call whenever the flag
    // is true.
    m_bOpenTried = true;
    if (!m_port.Open(m_pOwner, static_cast<unsigned>(m_cs.m_nPortNumber), definition.c_str(),
                     kLinkWatchMask, kLinkOutBufferSize))
        return false;
    // Started only on a port that did open; after a failure no monitor is started here.
    m_port.StartMonitor();
    return true;
}

void LinkControl::OnOpenClose() {
    IDlgHost& host = m_cs.host();
    if (m_cs.m_bPortOpened) {
        m_port.Close();
        m_cs.m_bPortOpened = 0;
        host.SetWindowText(IDC_BTN_OPEN, "Open");
        host.SetWindowText(IDC_LABEL_PORT_STATUS, " ");
        return;
    }
    if (!OpenLink()) {
        host.SetWindowText(IDC_LABEL_PORT_STATUS, "ERROR");
        ReportOpenFailure();
        return;
    }
    // Cleared only after a successful open, so a failed attempt keeps the old log and adds its
    // reason to it.
    m_cs.ClearLogs();
    m_cs.m_bUserCountQuery = 0;
    m_cs.SendFrame(UserCountFrame());
    m_cs.m_bPortOpened = 1;
    host.SetWindowText(IDC_BTN_OPEN, "Close");
    host.SetWindowText(IDC_LABEL_PORT_STATUS, "OK");
}

void LinkControl::OnLineSettingChange() {
    // With the link closed nothing needs doing: OpenLink reads the lists afresh at the next open.
    if (!m_cs.m_bPortOpened)
        return;
    IDlgHost& host = m_cs.host();
    host.SetWindowText(IDC_BTN_OPEN, "Open");
    host.SetWindowText(IDC_LABEL_PORT_STATUS, " ");
    if (OpenLink()) {
        host.SetWindowText(IDC_BTN_OPEN, "Close");
        host.SetWindowText(IDC_LABEL_PORT_STATUS, "OK");
    } else {
        // Without this the next click on the button, which reads "Open" by now, would take the
        // closing branch.
        m_cs.m_bPortOpened = 0;
        host.SetWindowText(IDC_LABEL_PORT_STATUS, "ERROR");
        ReportOpenFailure();
    }
}

}  // namespace k4
