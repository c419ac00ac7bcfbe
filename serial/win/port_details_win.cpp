#include "serial/port_details.h"

// Windows says no more of a port through the SERIALCOMM key than its device name: a USB
// adapter's driver names its devices itself ("\Device\VCP0", "\Device\USBSER000"), a UART is
// "\Device\Serial<n>".
namespace k4 {

PortDetails ReadPortDetails(const std::string& name, const std::string&, const std::string&) {
    PortDetails d;
    d.kind = name.rfind("\\Device\\Serial", 0) == 0 ? PortKind::Uart : PortKind::Usb;
    return d;
}

}  // namespace k4
