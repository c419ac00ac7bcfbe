#include "ctl/port_list.h"

#include <filesystem>

#include "ctl/session.h"
#include "serial/port_details.h"
#include "serial/system_port_map.h"

namespace k4::ctl {

std::vector<PortInfo> ListPorts(std::vector<std::string>* leftOut) {
    std::vector<PortInfo> ports;
    const SystemPortMap map;
    const std::vector<PortEntry> entries = map.Ports();
    if (leftOut)
        *leftOut = map.LeftOut();
    for (const PortEntry& e : entries) {
        PortInfo info;
        info.com = e.comNumber;
        info.name = e.name;
        info.device = e.devicePath;
        info.description = e.description;
        if (!e.linkPath.empty()) {
            info.kind = "virtual";
        } else {
            const PortDetails d = ReadPortDetails(e.name);
            info.kind = d.kind == PortKind::Usb ? "usb" : "uart";
            info.usbId = UsbId(d);
            info.serial = d.serial;
            info.byId = d.byId;
            info.byPath = d.byPath;
        }
        ports.push_back(std::move(info));
    }
    return ports;
}

PortInfo DescribePort(const std::string& port) {
    PortInfo described;
    described.device = DevicePathOf(port);
    if (described.device.empty())
        return described;
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(described.device, ec);
    for (PortInfo& info : ListPorts()) {
        std::error_code ec2;
        if (!ec && std::filesystem::weakly_canonical(info.device, ec2) == canonical && !ec2)
            return info;
    }
    return described;
}

}  // namespace k4::ctl
