/*
 * Turns the service buttons into frames sent through the shared ConsoleState. The LED handlers
 * clear the logs and check the port, then translate the selected combo texts into codes and send
 * nothing if a code is negative. Calibration and the switch command need no selection and make no
 * port check of their own here.
 */
#include "console/service_commands.h"

#include <string>

#include "console/control_ids.h"
#include "protocol/command_frames.h"

namespace k4 {

std::string ServiceCommands::SelectedText(int id) {
    IDlgHost& host = m_cs.host();
    return host.GetLBText(id, host.GetCurSel(id));
}

// Clears the logs before checking the port, so old output is gone even when the handler then gives
// up.
bool ServiceCommands::ClearAndCheckPort() {
    m_cs.ClearLogs();
    m_cs.RefreshView();
    return m_cs.CheckPortOpen();
}

void ServiceCommands::OnLedSend() {
    if (!ClearAndCheckPort())
        return;
    const int start = LedColorCode(SelectedText(IDC_COMBO_START_COLOR));
    const int end = LedColorCode(SelectedText(IDC_COMBO_END_COLOR));
    const int period = LedPeriodCode(SelectedText(IDC_COMBO_PERIOD));
    if (start < 0 || end < 0 || period < 0) {
        m_cs.MessageBox(kChooseLedSettings);
        return;
    }
    m_cs.SendFrame(LedFrame(start, end, period));
}

void ServiceCommands::OnLedStop() {
    if (!ClearAndCheckPort())
        return;
    // Stopping still needs a valid period, because the all-off frame carries one too.
    const int period = LedPeriodCode(SelectedText(IDC_COMBO_PERIOD));
    if (period < 0) {
        m_cs.MessageBox(kChooseLedSettings);
        return;
    }
    m_cs.SendFrame(LedFrame(LED_ALL_OFF, LED_ALL_OFF, period));
}

void ServiceCommands::OnCalibration() {
    m_cs.ClearLogs();
    m_cs.SendFrame(CalibrateFrame());
    m_cs.AppendStatus("\r\n Calibration Sensor.");
    m_cs.RefreshView();
}

// Pauses only when SendBytes reports success.
void ServiceCommands::OnSwitchCmd() {
    // Like SendCommand, but the reply counter is left alone.
    if (m_cs.SendBytes(SWITCH_PACKET, ConsoleState::Receiver::Keep))
        m_cs.host().Pause(SWITCH_PAUSE);
}

}  // namespace k4
