#include <windows.h>

#include <algorithm>

#include "base/port_name.h"
#include "serial/system_port_map.h"

// The COM ports Windows knows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, each a device
// name ("\Device\Serial0") with its port ("COM3"). COM<n> is the system's own number; there is
// no console UART to leave out and no folder of virtual ports.
namespace k4 {

namespace {

std::vector<PortEntry> ScanRegistry() {
    std::vector<PortEntry> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        char name[256];
        char data[256];
        DWORD nameLength = sizeof name;
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        const LONG r = RegEnumValueA(key, i, name, &nameLength, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataLength);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[std::min<DWORD>(dataLength, sizeof data - 1)] = '\0';
        const std::string port(data);
        const unsigned com = ComNumberOf(port);
        if (com == 0)
            continue;
        PortEntry e;
        e.comNumber = com;
        e.name = std::string(name, nameLength);
        e.devicePath = "\\\\.\\COM" + std::to_string(com);
        ports.push_back(std::move(e));
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.comNumber < b.comNumber; });
    return ports;
}

}  // namespace

SystemPortMap::SystemPortMap(std::string sysClassTty, std::string devDir, std::string virtualDir)
    : m_sysClassTty(std::move(sysClassTty)),
      m_devDir(std::move(devDir)),
      m_virtualDir(std::move(virtualDir)) {}

std::vector<std::string> SystemPortMap::LeftOut() const {
    return {};  // no virtual ports on Windows
}

std::vector<PortEntry> SystemPortMap::Ports() const {
    return ScanRegistry();
}

std::vector<std::pair<std::string, std::string>> SystemPortMap::Values() const {
    m_scan = Ports();
    m_bScanned = true;
    std::vector<std::pair<std::string, std::string>> values;
    for (const PortEntry& e : m_scan)
        values.emplace_back("COM" + std::to_string(e.comNumber), e.name);
    return values;
}

std::string SystemPortMap::DevicePath(unsigned comNumber) const {
    if (!m_bScanned)
        m_scan = Ports();
    for (const PortEntry& e : m_scan)
        if (e.comNumber == comNumber)
            return e.devicePath;
    return {};
}

std::string SystemPortMap::Notice() const {
    return {};
}

std::vector<unsigned> SystemPortMap::RealComNumbers() const {
    std::vector<unsigned> numbers;
    for (const PortEntry& e : Ports()) numbers.push_back(e.comNumber);
    return numbers;
}

}  // namespace k4
