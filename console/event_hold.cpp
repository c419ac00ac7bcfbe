/*
 * Sorts timer ticks and port wake-ups into "take now" and "take later"; the header's EndPause and
 * RunHandOvers later work off what is noted here.
 */
#include "console/event_hold.h"

#include <algorithm>
#include <utility>

namespace k4 {

bool EventHold::BeginPause() {
    return !std::exchange(m_bPaused, true);
}

bool EventHold::Hold(int event) {
    if (!m_bPaused)
        return false;
    if (std::find(m_held.begin(), m_held.end(), event) == m_held.end())
        m_held.push_back(event);
    return true;
}

bool EventHold::TakesWake(bool ownerlessBoxUp) {
    if (m_bInHandOver && !ownerlessBoxUp) {
        // A single flag: several wake-ups during one hand-over lead to one more round, not
        // several.
        m_bWakeAgain = true;
        return false;
    }
    return true;
}

}  // namespace k4
