// When the main window's two logs show what the logic wrote into them: once per event-loop
// turn, and after a port wake-up at most at the display's rate.
#pragma once

#include <QTimer>
#include <chrono>
#include <utility>

#include "console/qt/log_view.h"

namespace k4 {

class LogFlush {
  public:
    LogFlush();
    void SetLogs(LogView* returnLog, LogView* statusLog);

    // A log changed: the view follows in this turn, or when the port wake-up being handled
    // has been handled.
    void Schedule();
    // Applies the gathered changes now.
    void Flush();
    void Stop() { m_timer.stop(); }

    // On: changes wait for the end of the port wake-up being handled (off inside a box, whose
    // own event loop runs many turns). Returns the setting it replaces.
    bool DeferToWakeEnd(bool on) { return std::exchange(m_bAtWakeEnd, on); }
    // The port wake-up has been handled: what it changed goes to the view, at the display's
    // rate.
    void FlushDeferred();

  private:
    QTimer m_timer;
    LogView* m_pReturnLog = nullptr;
    LogView* m_pStatusLog = nullptr;
    bool m_bAtWakeEnd = false;  // the running port wake-up flushes the view when it ends
    bool m_bDeferred = false;   // and has something to flush
    std::chrono::steady_clock::time_point m_tLastFlush{};
    // The port's changes reach the view at most this often (about the display's rate).
    static constexpr std::chrono::milliseconds kPortViewInterval{16};
};

}  // namespace k4
