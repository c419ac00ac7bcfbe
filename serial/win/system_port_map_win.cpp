/*
 * Lists the COM ports by joining two sources on the COM number: the registry gives number and
 * device name, SetupAPI a description where it has one. ScanRegistry does the join and the
 * sorting, and Ports() is a fresh scan at each call. Values() also keeps its scan in m_scan, which
 * DevicePath() then searches, so a path belongs to the list Values() last handed out.
 */
#include <windows.h>
// windows.h first
#include <setupapi.h>

#include <algorithm>
#include <map>

#include "base/port_name.h"
#include "serial/system_port_map.h"

// The COM ports Windows knows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, each a device
// name ("\Device\Serial0") with its port ("COM3"). COM<n> is the system's own number; there is
// no console UART to leave out and no folder of virtual ports.
namespace k4 {

namespace {

// The friendly names of the present devices of the class "Ports (COM & LPT)", by the COM number
// in their "PortName" (what Device Manager shows: "USB Serial Port (COM5)"). Kept to printable
// ASCII, as a driver writes them.
std::map<unsigned, std::string> FriendlyNames() {
    std::map<unsigned, std::string> names;
    static const GUID kPortsClass = {
        0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    const HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key =
            SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        char port[64] = {};
        // One byte less than the zeroed buffer, so the text stays terminated even when the
        // registry value was stored without its null; the same goes for text below.
        DWORD size = sizeof port - 1;
        DWORD type = 0;
        const LONG r =
            RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size);
        RegCloseKey(key);
        const unsigned com = r == ERROR_SUCCESS && type == REG_SZ ? ComNumberOf(port) : 0;
        char text[256] = {};
        // com is tested first, so a device without a COM number, such as an LPT port of this
        // class, costs no second query.
        if (com == 0 ||
            !SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, &type,
                                               reinterpret_cast<BYTE*>(text), sizeof text - 1,
                                               nullptr) ||
            type != REG_SZ)
            continue;
        std::string name;
        // A byte such as 0xE9 is -23 or 233, depending on whether char is signed, and becomes '?'
        // either way.
        for (const char* c = text; *c; ++c) name += *c >= 0x20 && *c < 0x7F ? *c : '?';
        names[com] = name;
    }
    SetupDiDestroyDeviceInfoList(set);
    return names;
}

std::vector<PortEntry> ScanRegistry() {
    std::vector<PortEntry> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        char name[256];
        char data[256];
        // Both lengths go in as capacity and come back as the size used, so they are set anew for
        // each value.
        DWORD nameLength = sizeof name;
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        const LONG r = RegEnumValueA(key, i, name, &nameLength, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataLength);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // A registry string may lack its null: "COM12" stored as 5 bytes gets one at index 5.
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
    if (!ports.empty()) {
        const std::map<unsigned, std::string> friendly = FriendlyNames();
        for (PortEntry& e : ports)
            if (const auto it = friendly.find(e.comNumber); it != friendly.end())
                e.description = it->second;
    }
    // Sorted by number, not as text, so COM3 comes before COM10.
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
    // Until Values() has run, each call scans anew, as m_bScanned is not set here; afterwards a
    // port plugged in later is not found before Values() runs again. An unknown number gives an
    // empty path.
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
    // Scans afresh and leaves m_scan alone, so DevicePath() keeps answering from the list of
    // Values().
    for (const PortEntry& e : Ports()) numbers.push_back(e.comNumber);
    return numbers;
}

}  // namespace k4
