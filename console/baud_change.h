// "Set BaudRate": the module's rate changes, and 600 ms later the link follows.
#pragma once

#include "console/console_state.h"
#include "console/link_control.h"

namespace k4 {

inline constexpr int TIMER_BAUD_FOLLOW = 1;

class BaudChange {
  public:
    BaudChange(ConsoleState& cs, LinkControl& link);

    void OnSetBaudRate();  // button 1010
    void OnTimer();        // timer 1

    // The next tick of timer 1 would select a new rate and re-open the link.
    bool TickWillFollow() const;

  private:
    bool CodeInList() const;

    ConsoleState& m_cs;
    LinkControl& m_link;
    int m_nForever = 0;
};

}  // namespace k4
