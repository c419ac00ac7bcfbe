/*
 * Sends the six enrollment parameter rows chosen in the dialog, one frame per timer step.
 * OnSetRegMode fills g_enrollParamRows and sends row 0; each OnEnrollParamTimer call then sends
 * one more row and starts the next timer. m_nPendingTimer names the step that is due and blocks a
 * second start.
 */
#include "console/enroll_config.h"

#include <array>
#include <cstring>
#include <string>

#include "console/control_ids.h"
#include "console/dialog_logic.h"
#include "protocol/command_frames.h"

namespace k4 {

int g_enrollParamRows[6][3] = {};
int g_bEnrollParamsConfirmed = 0;

void EnrollConfig::OnSetRegMode() {
    IDlgHost& host = m_cs.host();
    // A second "Set" would clear the rows that the running steps have still to send.
    if (SequenceRunning()) {
        m_cs.MessageBox(kEnrollSequenceBusy);
        return;
    }
    m_cs.ClearLogs();
    m_cs.RefreshView();
    std::memset(g_enrollParamRows, 0, sizeof g_enrollParamRows);

    g_bEnrollParamsConfirmed = 0;
    std::array<std::string, 6> selections;
    if (host.DoSetRegModeDialog(selections) && RegModeSelectionsAccepted(selections)) {
        RowsFromSelections(selections, g_enrollParamRows);
        g_bEnrollParamsConfirmed = 1;
    }
    if (g_bEnrollParamsConfirmed != 1)
        return;

    g_bEnrollParamsConfirmed = 0;
    m_cs.m_nCaptureCount = 0;
    m_nPendingTimer = TIMER_ENROLL_ROW_1;
    SendRow(0);
    const int mode = g_enrollParamRows[0][2];
    // Other modes leave m_nRegMode as it was, and the list then shows that earlier value.
    if (mode == ENROLL_MODE_1CNR || mode == ENROLL_MODE_NCNR)
        m_cs.m_nRegMode = mode;
    host.SetCurSel(IDC_COMBO_REGMODE, m_cs.m_nRegMode);
    host.SetTimer(TIMER_ENROLL_ROW_1, ENROLL_STEP_DELAY);
}

void EnrollConfig::OnEnrollParamTimer(int id) {
    if (id < TIMER_ENROLL_ROW_1 || id > TIMER_ENROLL_ROW_5)
        return;
    IDlgHost& host = m_cs.host();
    host.KillTimer(id);
    if (id != m_nPendingTimer)
        return;  // not the step that is due: nothing to send

    // Timer 3 sends row 1 and timer 7 sends row 5; row 0 has already gone out.
    const int row = id - TIMER_ENROLL_ROW_1 + 1;
    if (id == TIMER_ENROLL_ROW_5) {
        SendRow(row);
        // Lets the next accepted parameter reply announce that the configuration succeeded.
        m_cs.m_bRegConfigPending = 1;
        m_nPendingTimer = 0;
    } else {
        m_nPendingTimer = id + 1;
        SendRow(row);
        host.SetTimer(id + 1, ENROLL_STEP_DELAY);
    }
}

void EnrollConfig::SendRow(int row) {
    m_cs.SendFrame(EnrollParamFrame(g_enrollParamRows[row]));
}

}  // namespace k4
