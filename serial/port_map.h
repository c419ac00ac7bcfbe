// Where COM port numbers come from on Linux, and which device each one names.
#pragma once

#include <sys/types.h>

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
    // What the latest Values() left out and why, with what to do about it (a virtual port
    // folder that is not safe to use); "" when nothing was.
    virtual std::string Notice() const { return {}; }
};

}  // namespace k4

namespace k4 {

// The folder of virtual ports: a symlink COM<n> there makes its target port COM<n>.
// $XDG_RUNTIME_DIR/k4tool/ports, or /tmp/k4tool-<uid>/ports when that variable is unset.
std::string VirtualPortDir();

// The virtual port folder as this account may use it. Another user could make the folder in
// /tmp first and put her own ports in it, so it and the private folder above it
// ($XDG_RUNTIME_DIR/k4tool or /tmp/k4tool-<uid>) count only when each is a real folder (not a
// symbolic link) owned by this account that nobody else may write to, in a parent where nobody
// else can swap them (ours, or root's and sticky when others may write there).
struct VirtualPortFolder {
    std::string path;     // the ports folder to use; "" when there is none
    std::string refusal;  // why a folder that is there is not used, and what to do; "" if used
};
// With create, missing folders are made with mode 0700 (k4sim registering its port).
VirtualPortFolder CheckVirtualPortDir(bool create = false);

// One folder checked as above (not its parent): "" when this account may trust it, otherwise
// why not ("/tmp/k4tool-1000 belongs to mallory, not to this account").
std::string PrivateFolderProblem(const std::string& path);

// A COM<n> link counts only when the link itself belongs to this account (owner, when given:
// the account that made a scan the link was found in).
bool OwnLink(const std::string& path);
bool OwnLink(const std::string& path, uid_t owner);

}  // namespace k4
