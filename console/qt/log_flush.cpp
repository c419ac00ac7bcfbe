#include "console/qt/log_flush.h"

namespace k4 {

LogFlush::LogFlush() {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { Flush(); });
}

void LogFlush::SetLogs(LogView* returnLog, LogView* statusLog) {
    m_pReturnLog = returnLog;
    m_pStatusLog = statusLog;
}

void LogFlush::Schedule() {
    // Inside a port wake-up the view is brought up to date when the wake-up has been handled:
    // still once per event-loop turn, without a timer to start and stop for every reply.
    if (m_bAtWakeEnd) {
        m_bDeferred = true;
        return;
    }
    // A change of the operator's or a timer's goes to the view in this turn, even when the port
    // has a later flush scheduled.
    if (!m_timer.isActive() || m_timer.remainingTime() > 0)
        m_timer.start(0);
}

// After a port wake-up: the view follows the port at most at the display's rate. Replies that
// come faster (a download answers hundreds a second) change the logs in between; each change
// would be laid out and painted for nothing.
void LogFlush::FlushDeferred() {
    if (m_bAtWakeEnd || !std::exchange(m_bDeferred, false))
        return;
    const auto since = std::chrono::steady_clock::now() - m_tLastFlush;
    if (since >= kPortViewInterval) {
        Flush();
        return;
    }
    if (!m_timer.isActive()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(kPortViewInterval - since);
        m_timer.start(static_cast<int>(left.count()));
    }
}

void LogFlush::Flush() {
    m_timer.stop();
    m_tLastFlush = std::chrono::steady_clock::now();
    if (m_pReturnLog && m_pReturnLog->HasPending())
        m_pReturnLog->Flush();
    if (m_pStatusLog && m_pStatusLog->HasPending())
        m_pStatusLog->Flush();
}

}  // namespace k4
