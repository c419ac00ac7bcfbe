// Where COM port numbers come from on Linux, and which device each one names.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace k4 {

class PortMap {
  public:
    virtual ~PortMap() = default;
    // (name, data) pairs as a registry key of serial ports would list them: names containing
    // "Device", data "COM<n>".
    virtual std::vector<std::pair<std::string, std::string>> Values() const = 0;
    // The device path of COM<n>, or "" when there is none.
    virtual std::string DevicePath(unsigned comNumber) const = 0;
};

}  // namespace k4

namespace k4 {

// The folder of virtual ports: a symlink COM<n> there makes its target port COM<n>.
// $XDG_RUNTIME_DIR/k4tool/ports, or /tmp/k4tool-<uid>/ports when that variable is unset.
std::string VirtualPortDir();

}  // namespace k4
