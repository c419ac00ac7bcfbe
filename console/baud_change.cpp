#include "console/baud_change.h"

#include "base/format.h"
#include "console/control_ids.h"
#include "protocol/command_frames.h"
#include "protocol/vocabulary.h"

namespace k4 {

BaudChange::BaudChange(ConsoleState& cs, LinkControl& link) : m_cs(cs), m_link(link) {}

void BaudChange::OnSetBaudRate() {
    g_bBaudSetOk = 0;
    int index = 0;
    bool keepForever = false;
    if (!m_cs.host().DoSetBaudRateDialog(index, keepForever))
        return;
    // A rate the line cannot make is refused before the module is told: switched, it would be
    // lost to a link that cannot follow (the 8250 keeps 115,200 when asked for 230,400).
    if (const uint32_t rate = RateOfBaudCode(index + 1);
        rate != 0 && m_cs.port().IsOpen() && !m_cs.port().LineTakesRate(rate))
        return;
    g_nBaudCode = static_cast<uint8_t>(index + 1);
    m_nForever = keepForever ? 1 : 0;
    m_cs.ClearLogs();
    m_cs.SendFrame(SetBaudFrame(g_nBaudCode, (m_nForever & 0xFF) != 0));
    m_cs.host().SetTimer(TIMER_BAUD_FOLLOW, BAUD_FOLLOW_DELAY);
}

void BaudChange::OnTimer() {
    IDlgHost& host = m_cs.host();
    host.KillTimer(TIMER_BAUD_FOLLOW);
    if (!g_bBaudSetOk)
        return;
    const int code = g_nBaudCode;
    if (!CodeInList()) {
        // The module runs at a rate the list cannot name: following it would be a guess.
        m_cs.AppendStatus(
            StrFormat("\r\nBaud code %d has no rate in the list; the link keeps its rate.", code));
        m_cs.RefreshView();
        return;
    }
    host.SetCurSel(IDC_COMBO_BAUD, code - 1);
    m_link.OnLineSettingChange();
}

bool BaudChange::TickWillFollow() const {
    return g_bBaudSetOk && CodeInList();
}

bool BaudChange::CodeInList() const {
    return g_nBaudCode >= 1 && g_nBaudCode <= m_cs.host().GetCount(IDC_COMBO_BAUD);
}

}  // namespace k4
