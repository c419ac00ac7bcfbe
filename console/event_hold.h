// When the window takes a timer tick or a port wake-up. Plain C++: the Qt window asks it and
// carries out what it decides; tests drive it without a display.
//
// During a pause (the module switching after the switch packet) the operator's input, the
// window timers and the port's wake-ups wait: each waiting tick or wake-up is taken once when
// the pause is over, in the order they came. A wake-up that comes while a hand-over is being
// handled (a handler inside a box of its own) is taken when that hand-over returns; only a box
// without an owner lets another hand-over run inside it, as the window is usable then.
#pragma once

#include <vector>

namespace k4 {

class EventHold {
  public:
    // The event id of the port's wake-up; timers go by their own ids (never negative).
    static constexpr int kPortWake = -1;

    // --- pauses
    bool Paused() const { return m_bPaused; }
    // True when this starts a pause (none was running).
    bool BeginPause();
    // During a pause: keeps the event for its end (once, however often it comes) and returns
    // true. False when there is no pause: the event is taken now.
    bool Hold(int event);
    // Ends the pause and hands each kept event to deliver(int), in the order they came. When a
    // delivered event starts another pause, the rest wait for the end of that one.
    template <class Deliver>
    void EndPause(Deliver&& deliver) {
        if (!m_bPaused)
            return;
        m_bPaused = false;
        std::vector<int> held;
        held.swap(m_held);
        for (int event : held) {
            if (m_bPaused)
                m_held.push_back(event);
            else
                deliver(event);
        }
    }

    // --- port hand-overs
    // A wake-up came. True when it is to be taken now (RunHandOvers); false when the running
    // hand-over takes it when it returns. ownerlessBoxUp: a box without an owner stands.
    bool TakesWake(bool ownerlessBoxUp);
    // Runs handOver() (which returns false once the logic is gone) for this wake-up, and once
    // more for each that came meanwhile.
    template <class HandOver>
    void RunHandOvers(HandOver&& handOver) {
        const bool outer = m_bInHandOver;
        m_bInHandOver = true;
        bool alive = true;
        do {
            m_bWakeAgain = false;
            alive = handOver();
        } while (m_bWakeAgain && alive);
        m_bInHandOver = outer;
    }
    bool InHandOver() const { return m_bInHandOver; }

  private:
    bool m_bPaused = false;
    std::vector<int> m_held;  // what the pause keeps, in order
    bool m_bInHandOver = false;
    bool m_bWakeAgain = false;
};

}  // namespace k4
