// The serial ports of this machine as COM ports: the kernel's serial devices and the virtual
// ports linked in VirtualPortDir().
//
// Numbering, the same on every run while the same devices are attached:
//   ttyS<n> -> COM<1+n>, ttyACM<n> -> COM<21+n>, ttyUSB<n> -> COM<41+n>,
//   ttyAMA<n> -> COM<61+n>, rfcomm<n> -> COM<81+n>, any other serial device from COM101 on.
// A symlink COM<n> (n from 1 to 9999, no leading zero) of our own in the virtual port folder
// makes its target COM<n> (the folder and the link must be this account's: CheckVirtualPortDir); a
// device reached that way is listed under the link's number only. A device whose number is taken
// moves to the next free number above it; devices are numbered in the order of the families above,
// then by index.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "serial/port_map.h"

namespace k4 {

struct PortEntry {
    unsigned comNumber = 0;
    std::string name;         // "ttyUSB0", or the link's target below /dev ("pts/3")
    std::string devicePath;   // what Open opens
    std::string linkPath;     // a virtual port's link (COM<n> in the folder); "" for a device
    std::string description;  // Windows: the device's friendly name ("USB Serial Port (COM5)")
};

struct VirtualPort {
    unsigned comNumber = 0;
    std::string name;
    std::string devicePath;  // the link's target, resolved
    std::string linkPath;    // the link itself
};

struct RealPort {
    std::string name;  // kernel name, e.g. "ttyUSB0"
    std::string devicePath;
};

// Numbers the ports as described above; the result is ordered by COM number.
std::vector<PortEntry> AssignComNumbers(std::vector<RealPort> real,
                                        const std::vector<VirtualPort>& links);

class SystemPortMap : public PortMap {
  public:
    // The folders are the system's unless given (tests point them at trees of their own); an
    // empty virtualDir means VirtualPortDir(), looked up and checked at every scan. A folder
    // given is checked too, its parent not.
    explicit SystemPortMap(std::string sysClassTty = "/sys/class/tty", std::string devDir = "/dev",
                           std::string virtualDir = {});

    // A fresh scan, which DevicePath keeps to: each COM number goes on standing for what it
    // stood for at the scan, even when devices come and go and the numbers of a fresh scan
    // would shift. A kernel device is kept by its path; a virtual port by its link, which is
    // followed again at every call (a simulator started anew behind COM<n> is found).
    std::vector<std::pair<std::string, std::string>> Values() const override;
    // The device of COM<n> as of the latest Values(); before any, as of a fresh scan.
    std::string DevicePath(unsigned comNumber) const override;
    // Why the latest scan (Values or Ports) listed no virtual ports although their folder is
    // there: the folder is not this account's alone.
    std::string Notice() const override;
    // The virtual ports the latest scan left out because their device belongs to another
    // account, one line each: "COM3 is left out: /dev/pts/5 belongs to another account
    // (mallory), not to this account or root: not used".
    std::vector<std::string> LeftOut() const;

    // A fresh scan.
    std::vector<PortEntry> Ports() const;
    // The numbers the kernel's own serial ports take when no virtual port is linked.
    std::vector<unsigned> RealComNumbers() const;

  private:
    std::vector<RealPort> RealPorts() const;
    std::vector<VirtualPort> VirtualPorts() const;
    bool UartPresent(const std::string& name, const std::string& devicePath) const;

    std::string m_sysClassTty;
    std::string m_devDir;
    std::string m_virtualDir;
    mutable bool m_bScanned = false;
    mutable std::vector<PortEntry> m_scan;                                 // of the latest Values()
    mutable std::string m_notice;                                          // of the latest scan
    mutable std::vector<std::string> m_leftOut;                            // of the latest scan
    mutable std::vector<std::pair<unsigned, std::string>> m_leftOutLinks;  // COM<n>, its link
    mutable uid_t m_scanOwner = 0;  // the account that made it: its links count
};

}  // namespace k4
