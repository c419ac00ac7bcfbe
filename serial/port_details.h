// What the kernel tells of the hardware behind a serial device: whether it is a USB adapter or
// a UART of the machine itself, and for an adapter the ids a script can name it by whichever
// node it gets after being plugged in again.
#pragma once

#include <string>
#include <vector>

namespace k4 {

enum class PortKind {
    Uart,     // a UART of the machine (ttyS, ttyAMA, ...): often its console
    Usb,      // a USB adapter or a USB modem-class device (ttyUSB, ttyACM)
    Virtual,  // a link in the virtual port folder (a simulator's pseudo-terminal)
};

struct PortDetails {
    PortKind kind = PortKind::Uart;
    // A USB adapter's, from its USB device; empty when it reports none.
    std::string vendorId;  // four hex digits, "0403"
    std::string productId;
    std::string serial;
    std::string manufacturer;
    std::string product;
    // The links udev makes under /dev/serial that lead to the device; empty without udev.
    std::string byId;
    std::string byPath;
};

// The details of the kernel tty `name` ("ttyUSB0"), read from `sysClassTty` and the links under
// `devDir`/serial. Texts read from sysfs are kept to printable ASCII.
PortDetails ReadPortDetails(const std::string& name,
                            const std::string& sysClassTty = "/sys/class/tty",
                            const std::string& devDir = "/dev");

// "vendor:product", or "" when either is unknown.
std::string UsbId(const PortDetails& details);

// What the "all" of a many-port run takes: adapters and virtual ports, never a UART of the
// machine (it may be the console), which is taken only when named.
inline bool TakenByAll(const PortDetails& details) {
    return details.kind != PortKind::Uart;
}

}  // namespace k4
