// COM numbers for the kernel's serial ports and the virtual port links.
#include "serial/system_port_map.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/serial/serial_fixture.h"
#include "tests/support/temp_dir.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, unsigned>> Numbers(const std::vector<PortEntry>& entries) {
    std::vector<std::pair<std::string, unsigned>> out;
    for (const auto& e : entries) out.emplace_back(e.name, e.comNumber);
    return out;
}

std::vector<RealPort> Real(const std::vector<std::string>& names) {
    std::vector<RealPort> out;
    for (const auto& n : names) out.push_back({n, "/nonexistent/" + n});
    return out;
}

struct NumberingCase {
    const char* what;
    std::vector<std::string> real;
    std::vector<VirtualPort> links;
    std::vector<std::pair<std::string, unsigned>> expected;  // ordered by number
};

TEST(AssignComNumbers, NumbersFollowTheDeviceNamesAndNeverCollide) {
    const NumberingCase cases[] = {
        {"each family from its base",
         {"ttyS0", "ttyS1", "ttyACM2", "ttyUSB0", "ttyAMA0", "rfcomm1", "ttyXRUSB0"},
         {},
         {{"ttyS0", 1},
          {"ttyS1", 2},
          {"ttyACM2", 23},
          {"ttyUSB0", 41},
          {"ttyAMA0", 61},
          {"rfcomm1", 82},
          {"ttyXRUSB0", 101}}},
        {"a link keeps its number, the device moves up",
         {"ttyUSB0", "ttyUSB1"},
         {{41, "pts/4", "/nonexistent/pts/4", {}}},
         {{"pts/4", 41}, {"ttyUSB0", 42}, {"ttyUSB1", 43}}},
        {"moving up pushes the next one on",
         {"ttyS1", "ttyS0"},
         {{1, "pts/2", "/nonexistent/pts/2", {}}},
         {{"pts/2", 1}, {"ttyS0", 2}, {"ttyS1", 3}}},
        {"across families the earlier family keeps its number",
         {"ttyAMA5", "ttyUSB25"},
         {},
         {{"ttyUSB25", 66}, {"ttyAMA5", 67}}},
        {"other devices by name from 101",
         {"ttyZ9", "ttyGS0"},
         {},
         {{"ttyGS0", 101}, {"ttyZ9", 102}}},
        {"a device behind a link is listed under the link's number",
         {"ttyUSB0", "ttyUSB1"},
         {{5, "ttyUSB1", "/nonexistent/ttyUSB1", {}}},
         {{"ttyUSB1", 5}, {"ttyUSB0", 41}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Numbers(AssignComNumbers(Real(c.real), c.links)), c.expected) << c.what;
        // The same devices in any order give the same numbers.
        auto shuffled = Real(c.real);
        std::reverse(shuffled.begin(), shuffled.end());
        EXPECT_EQ(Numbers(AssignComNumbers(shuffled, c.links)), c.expected) << c.what;
    }
}

// A sysfs-like tree of ttys, a device folder and a virtual port folder.
class SystemPortMapTest : public ::testing::Test {
  protected:
    TempDir root{"k4ports"};
    Pty pty;

    void SetUp() override {
        fs::create_directories(root / "devices" / "uart");
        fs::create_directories(root / "dev");
        fs::create_directories(root / "ports");
        // ttyS0: a UART; ttyS1: a placeholder; ttyS2: no type to read and no terminal behind
        // its node; ttyUSB0: an adapter; ttyACM0: no device node; tty1: no device.
        Tty("ttyS0", true, "4");
        Tty("ttyS1", true, "0");
        Tty("ttyS2", true, nullptr);
        Tty("ttyUSB0", true, nullptr);
        Tty("ttyACM0", true, nullptr, false);
        Tty("tty1", false, nullptr);
        fs::create_symlink(pty.path, root / "ports" / "COM7");
        fs::create_symlink(root / "dev" / "gone", root / "ports" / "COM8");  // dangling
        fs::create_symlink(pty.path, root / "ports" / "COM07");
        fs::create_symlink(pty.path, root / "ports" / "COM0");
        fs::create_symlink(pty.path, root / "ports" / "COMx");
        fs::create_symlink(pty.path, root / "ports" / "link");
        std::ofstream(root / "ports" / "COM9") << "not a link";
    }

    void Tty(const std::string& name, bool device, const char* type, bool node = true) {
        const fs::path dir = root / "class" / name;
        fs::create_directories(dir);
        if (device)
            fs::create_directory_symlink(root / "devices" / "uart", dir / "device");
        if (type)
            std::ofstream(dir / "type") << type << "\n";
        if (node)
            std::ofstream(root / "dev" / name) << "";
    }

    SystemPortMap Map() {
        return SystemPortMap((root / "class").string(), (root / "dev").string(),
                             (root / "ports").string());
    }
};

TEST_F(SystemPortMapTest, ListsRealSerialPortsAndVirtualLinks) {
    const std::string ptyName = fs::path(pty.path).filename().string();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"\\Device\\ttyS0", "COM1"},
        {"\\Device\\" + ptyName, "COM7"},
        {"\\Device\\ttyUSB0", "COM41"},
    };
    EXPECT_EQ(Map().Values(), expected);
}

TEST_F(SystemPortMapTest, ResolvesComNumbersToDevices) {
    const SystemPortMap map = Map();
    EXPECT_EQ(map.DevicePath(1), (root / "dev" / "ttyS0").string());
    EXPECT_EQ(map.DevicePath(7), fs::canonical(pty.path).string());
    EXPECT_EQ(map.DevicePath(41), (root / "dev" / "ttyUSB0").string());
    for (unsigned absent : {0u, 2u, 3u, 8u, 9u, 21u, 42u})
        EXPECT_EQ(map.DevicePath(absent), "") << absent;
}

// A virtual port made after the scan with the number a device had then shifts the devices of a
// fresh scan; each entry of the scan still opens the device it stood for. A virtual port is
// followed by its link, so a simulator started anew behind it is found.
TEST_F(SystemPortMapTest, EntriesKeepTheDeviceTheyStoodForAtTheScan) {
    const SystemPortMap map = Map();
    ASSERT_EQ(map.Values().size(), 3u);  // COM1 ttyS0, COM7 the pty, COM41 ttyUSB0
    Pty later;
    Pty restarted;
    fs::create_symlink(later.path, root / "ports" / "COM1");
    fs::create_symlink(later.path, root / "ports" / "COM41");
    ASSERT_EQ(Map().DevicePath(41), fs::canonical(later.path).string());  // a fresh scan shifts
    EXPECT_EQ(map.DevicePath(1), (root / "dev" / "ttyS0").string());
    EXPECT_EQ(map.DevicePath(41), (root / "dev" / "ttyUSB0").string());
    fs::remove(root / "ports" / "COM7");
    fs::create_symlink(restarted.path, root / "ports" / "COM7");
    EXPECT_EQ(map.DevicePath(7), fs::canonical(restarted.path).string());
    fs::remove(root / "ports" / "COM7");
    EXPECT_EQ(map.DevicePath(7), "");
    EXPECT_EQ(map.DevicePath(2), "");  // where ttyS0 went in the fresh scan: not an entry
}

TEST_F(SystemPortMapTest, TheVirtualFolderFollowsTheRuntimeDirectory) {
    setenv("XDG_RUNTIME_DIR", root.Path().c_str(), 1);
    EXPECT_EQ(VirtualPortDir(), (root / "k4tool" / "ports").string());
    fs::create_directories(VirtualPortDir());
    fs::create_symlink(pty.path, VirtualPortDir() + "/COM250");
    const SystemPortMap map((root / "class").string(), (root / "dev").string());
    EXPECT_EQ(map.DevicePath(250), fs::canonical(pty.path).string());
    EXPECT_EQ(map.DevicePath(7), "");
}

}  // namespace
}  // namespace k4::test
