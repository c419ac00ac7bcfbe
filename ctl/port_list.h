// The machine's serial ports as k4ctl names them: the port map's COM numbers with what udev
// tells of each. The ports command lists them; --ports all takes the adapters and virtual ports.
#pragma once

#include <string>
#include <vector>

namespace k4::ctl {

struct PortInfo {
    unsigned com = 0;
    std::string name;
    std::string device;
    std::string kind;   // "usb", "uart" (of the machine) or "virtual"
    std::string usbId;  // vendor:product of an adapter
    std::string serial;
    std::string byId;  // udev's stable links, where udev made them
    std::string byPath;
    std::string description;  // the system's name for the device, where it has one (Windows)
};

// The ports of a fresh scan; leftOut (when given) gets why virtual ports were left out.
std::vector<PortInfo> ListPorts(std::vector<std::string>* leftOut = nullptr);

// What is known of the port a name given on the command line leads to: the entry of the
// machine's ports with the same device, or the device alone (none when the name leads nowhere).
PortInfo DescribePort(const std::string& port);

}  // namespace k4::ctl
