// The COM ports of the Windows build's port list, run as .exe under Wine in a throwaway prefix:
// the ports are the SERIALCOMM key's, and a port whose device the system describes carries its
// friendly name. The test adds a port of its own to both and takes it away again.
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>
#include <setupapi.h>

#include <string>

#include "serial/system_port_map.h"

namespace k4::test {
namespace {

constexpr char kSerialComm[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A device of the class "Ports (COM & LPT)" with a friendly name and its PortName, as a driver
// installs it; removed at the end.
class FakePortDevice {
  public:
    FakePortDevice(const char* port, const std::string& friendly) {
        m_set = SetupDiCreateDeviceInfoList(&kPortsClass, nullptr);
        m_device.cbSize = sizeof m_device;
        m_ok = m_set != INVALID_HANDLE_VALUE &&
               SetupDiCreateDeviceInfoA(m_set, "Ports", &kPortsClass, nullptr, nullptr,
                                        DICD_GENERATE_ID, &m_device) &&
               SetupDiRegisterDeviceInfo(m_set, &m_device, 0, nullptr, nullptr, nullptr) &&
               SetupDiSetDeviceRegistryPropertyA(m_set, &m_device, SPDRP_FRIENDLYNAME,
                                                 reinterpret_cast<const BYTE*>(friendly.c_str()),
                                                 static_cast<DWORD>(friendly.size() + 1));
        if (!m_ok)
            return;
        const HKEY key = SetupDiCreateDevRegKeyA(m_set, &m_device, DICS_FLAG_GLOBAL, 0, DIREG_DEV,
                                                 nullptr, nullptr);
        m_ok = key != INVALID_HANDLE_VALUE &&
               RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                              static_cast<DWORD>(strlen(port) + 1)) == ERROR_SUCCESS;
        if (key != INVALID_HANDLE_VALUE)
            RegCloseKey(key);
    }
    ~FakePortDevice() {
        if (m_set != INVALID_HANDLE_VALUE) {
            SetupDiRemoveDevice(m_set, &m_device);
            SetupDiDestroyDeviceInfoList(m_set);
        }
    }
    bool Ok() const { return m_ok; }

  private:
    HDEVINFO m_set = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA m_device{};
    bool m_ok = false;
};

class SerialCommValue {
  public:
    SerialCommValue(std::string name, const char* port) : m_name(std::move(name)) {
        HKEY key = nullptr;
        m_ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE,
                               KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS &&
               RegSetValueExA(key, m_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                              static_cast<DWORD>(strlen(port) + 1)) == ERROR_SUCCESS;
        if (key)
            RegCloseKey(key);
    }
    ~SerialCommValue() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueA(key, m_name.c_str());
            RegCloseKey(key);
        }
    }
    bool Ok() const { return m_ok; }

  private:
    std::string m_name;
    bool m_ok = false;
};

const PortEntry* Find(const std::vector<PortEntry>& ports, unsigned com) {
    for (const PortEntry& e : ports)
        if (e.comNumber == com)
            return &e;
    return nullptr;
}

TEST(WindowsPortList, SerialCommPortsWithTheirFriendlyNames) {
    const SerialCommValue described("\\Device\\K4Test31", "COM31");
    const SerialCommValue bare("\\Device\\K4Test32", "COM32");
    const SerialCommValue notCom("\\Device\\K4Test33", "LPT3");
    ASSERT_TRUE(described.Ok() && bare.Ok() && notCom.Ok());
    // A text of the driver's, with a byte outside printable ASCII.
    const FakePortDevice device("COM31", "K4 Test Adapter\x01 (COM31)");
    ASSERT_TRUE(device.Ok()) << "the setup API took no device: error " << GetLastError();

    const std::vector<PortEntry> ports = SystemPortMap().Ports();
    const PortEntry* com31 = Find(ports, 31);
    const PortEntry* com32 = Find(ports, 32);
    ASSERT_NE(com31, nullptr);
    ASSERT_NE(com32, nullptr);
    EXPECT_EQ(com31->name, "\\Device\\K4Test31");
    EXPECT_EQ(com31->devicePath, "\\\\.\\COM31");
    EXPECT_EQ(com31->description, "K4 Test Adapter? (COM31)");
    EXPECT_EQ(com32->description, "");
    for (size_t i = 1; i < ports.size(); ++i) EXPECT_LT(ports[i - 1].comNumber, ports[i].comNumber);
    EXPECT_EQ(SystemPortMap().DevicePath(32), "\\\\.\\COM32");
    EXPECT_EQ(SystemPortMap().DevicePath(33), "");
}

}  // namespace
}  // namespace k4::test
