// "Set": the six enrollment parameters, sent one by one, 500 ms apart, on timers 3 to 7.
#pragma once

#include "console/console_state.h"

namespace k4 {

inline constexpr int TIMER_ENROLL_ROW_1 = 3;
inline constexpr int TIMER_ENROLL_ROW_5 = 7;

// The six enrollment parameter rows (P1, P2, P3 of six CMD_SET_ENROLL_PARAM frames).
extern int g_enrollParamRows[6][3];
// Set when the dialog was closed by an accepted OK and the sequence has not started yet.
extern int g_bEnrollParamsConfirmed;

inline constexpr const char* kEnrollSequenceBusy =
    "The enrollment parameters are still being sent. Press 'Set' again when they are done.";

class EnrollConfig {
  public:
    explicit EnrollConfig(ConsoleState& cs) : m_cs(cs) {}

    void OnSetRegMode();              // button 1023
    void OnEnrollParamTimer(int id);  // timers 3 to 7

    // A sequence has started and its last frame has not been sent yet.
    bool SequenceRunning() const { return m_nPendingTimer != 0; }

  private:
    void SendRow(int row);

    ConsoleState& m_cs;
    int m_nPendingTimer = 0;  // the timer whose step comes next, 0 when idle
};

}  // namespace k4
