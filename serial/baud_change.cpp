// Placeholder bodies until the baud-rate change lands.
#include "serial/baud_change.h"
namespace k4 {
BaudChange::BaudChange(ConsoleState& cs, LinkControl& link) : m_cs(cs), m_link(link) {}
void BaudChange::OnSetBaudRate() {}
void BaudChange::OnTimer() {}
}  // namespace k4
