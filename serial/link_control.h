// The "ComPort Init" group: port discovery, opening, closing and re-opening the link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/console_state.h"
#include "serial/port_map.h"
#include "serial/serialport.h"

namespace k4 {

// The rates of the main baud list, in order: entry i is baud code i + 1.
const std::vector<std::string>& BaudListEntries();
// The baud code of a rate of that list, 0 for any other rate.
int BaudCodeOfRate(uint32_t rate);

// The line definition string: "baud=<b> parity=<first letter of parity> data=<d> stop=<s>".
std::string LineDefinition(std::string_view baud, std::string_view parity, std::string_view data,
                           std::string_view stop);

// What the status log adds when a port could not be opened because another program holds it
// ("\r\nCOM7 (/dev/ttyUSB0) is in use by ModemManager (pid 612).") or because the user may not
// open it (which group grants access and how to join it); "" for any other failure, which the
// label "ERROR" alone reports.
std::string OpenFailureStatus(unsigned comNumber, const PortOpenFailure& failure);

class LinkControl {
public:
    LinkControl(ConsoleState& cs, CSerialPort& port, const PortMap& map, IPortOwner* owner);

    void ScanComPorts();         // fills m_aPortNumbers / m_nPortCount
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
