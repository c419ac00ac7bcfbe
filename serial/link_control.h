// The "ComPort Init" group: port discovery, opening, closing and re-opening the link.
#pragma once

#include "protocol/console_state.h"
#include "serial/port_map.h"
#include "serial/serialport.h"

namespace k4 {

class LinkControl {
public:
    LinkControl(ConsoleState& cs, CSerialPort& port, const PortMap& map, IPortOwner* owner);

    void ScanComPorts();         // fills m_aPortNumbers / m_nPortCount
    bool OpenLink();
    void OnOpenClose();          // button 1005
    void OnLineSettingChange();  // lists 1000 to 1004

private:
    ConsoleState& m_cs;
    CSerialPort& m_port;
    const PortMap& m_map;
    IPortOwner* m_pOwner;
};

}  // namespace k4
