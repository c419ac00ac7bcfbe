// The "ComPort Init" group: port discovery, opening, closing and re-opening the link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_state.h"
#include "serial/port_map.h"
#include "serial/serialport.h"

namespace k4 {

// What the status log adds when a port could not be opened because another program holds it
// ("\r\nCOM7 (/dev/ttyUSB0) is in use by ModemManager (pid 612)."; "... by a program this
// account cannot see." when none was found; what stands in the lock folder instead of a lock),
// or because the user may not open it (which group grants access and how to join it); "" for
// any other failure, which the label "ERROR" alone reports.
std::string OpenFailureStatus(unsigned comNumber, const PortError& failure);

class LinkControl {
  public:
    LinkControl(ConsoleState& cs, CSerialPort& port, const PortMap& map, IPortOwner* owner);

    void ScanComPorts();  // fills m_aPortNumbers / m_nPortCount
    bool OpenLink();
    void OnOpenClose();          // button 1005
    void OnLineSettingChange();  // lists 1000 to 1004

  private:
    void ReportOpenFailure();

    ConsoleState& m_cs;
    CSerialPort& m_port;
    const PortMap& m_map;
    IPortOwner* m_pOwner;
    bool m_bOpenTried = false;  // the latest OpenLink reached m_port.Open
};

}  // namespace k4
