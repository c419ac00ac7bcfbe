// The hardware behind a tty, from a sysfs-like tree: adapters with their USB ids and udev's
// links, the machine's UARTs, and what a device may put in its own strings.
#include "serial/port_details.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;

// Builds a small imitation of sysfs and /dev below a temporary folder and checks what
// ReadPortDetails makes of it. UsbTty writes the attribute files and hands over to Link, which
// adds the class entry and the device node; UdevLink adds udev's names. Read passes the class and
// dev folders of this tree in place of the system's, so a test plants its devices first.
class PortDetailsTest : public ::testing::Test {
  protected:
    TempDir root{"k4details"};

    fs::path Root() const { return root.Path(); }

    // A USB device with the given attributes (null: not there) and a tty below its interface.
    void UsbTty(const std::string& tty, const std::string& usbDevice,
                std::initializer_list<std::pair<const char*, const char*>> attributes) {
        const fs::path dev = Root() / "devices" / "usb1" / usbDevice;
        // With "1-1" and ttyUSB0 this is devices/usb1/1-1/1-1:1.0/ttyUSB0, so the attributes in
        // 1-1 lie two levels above the tty's device.
        const fs::path port = dev / (usbDevice + ":1.0") / tty;
        fs::create_directories(port);
        // The newline ends the value as in sysfs; the tests expect the text without it.
        for (const auto& [file, value] : attributes) std::ofstream(dev / file) << value << "\n";
        Link(tty, port);
    }
    void Link(const std::string& tty, const fs::path& device) {
        fs::create_directories(Root() / "class" / tty);
        fs::create_directory_symlink(device, Root() / "class" / tty / "device");
        fs::create_directories(Root() / "dev");
        std::ofstream(Root() / "dev" / tty) << "";
    }
    void UdevLink(const std::string& folder, const std::string& name, const std::string& tty) {
        fs::create_directories(Root() / "dev" / "serial" / folder);
        // The target is relative to the link's own folder: from dev/serial/by-id, ../../ttyUSB0 is
        // dev/ttyUSB0.
        fs::create_symlink("../../" + tty, Root() / "dev" / "serial" / folder / name);
    }
    PortDetails Read(const std::string& tty) {
        return ReadPortDetails(tty, (Root() / "class").string(), (Root() / "dev").string());
    }
};

TEST_F(PortDetailsTest, AdapterShowsItsIdsAndUdevLinks) {
    UsbTty("ttyUSB0", "1-1",
           {{"idVendor", "0403"},
            {"idProduct", "6001"},
            {"serial", "A10K4XYZ"},
            {"manufacturer", "FTDI"},
            {"product", "FT232R USB UART"}});
    UdevLink("by-id", "usb-FTDI_FT232R_USB_UART_A10K4XYZ-if00-port0", "ttyUSB0");
    UdevLink("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0");
    // There is no ttyUSB9 in dev, so this link dangles; it must not upset the search beside the
    // right one.
    UdevLink("by-id", "usb-other-if00", "ttyUSB9");  // another device's link

    const PortDetails d = Read("ttyUSB0");
    EXPECT_EQ(d.kind, PortKind::Usb);
    EXPECT_TRUE(TakenByAll(d));
    EXPECT_EQ(UsbId(d), "0403:6001");
    EXPECT_EQ(d.serial, "A10K4XYZ");
    EXPECT_EQ(d.manufacturer, "FTDI");
    EXPECT_EQ(d.product, "FT232R USB UART");
    EXPECT_EQ(d.byId,
              (Root() / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4XYZ-if00-port0").string());
    EXPECT_EQ(d.byPath,
              (Root() / "dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0").string());
}

TEST_F(PortDetailsTest, ModemClassDeviceSitsRightBelowItsInterface) {
    // ttyACM: the tty's device is the interface itself.
    const fs::path dev = Root() / "devices" / "usb1" / "1-2";
    fs::create_directories(dev / "1-2:1.0");
    std::ofstream(dev / "idVendor") << "2341\n";
    std::ofstream(dev / "idProduct") << "0043\n";
    // Here idVendor lies one level above the device, against two for ttyUSB0, so a fixed number of
    // steps up would miss one of them.
    Link("ttyACM0", dev / "1-2:1.0");
    const PortDetails d = Read("ttyACM0");
    EXPECT_EQ(d.kind, PortKind::Usb);
    EXPECT_EQ(UsbId(d), "2341:0043");
    EXPECT_EQ(d.serial, "");  // none reported
    EXPECT_EQ(d.byId, "");    // no udev
}

TEST_F(PortDetailsTest, MachineUartIsLeftToBeNamed) {
    fs::create_directories(Root() / "devices" / "platform" / "serial8250" / "tty" / "ttyS0");
    // No folder planted on this path holds an idVendor, hence the kind Uart and the empty USB id.
    Link("ttyS0", Root() / "devices" / "platform" / "serial8250" / "tty" / "ttyS0");
    const PortDetails d = Read("ttyS0");
    EXPECT_EQ(d.kind, PortKind::Uart);
    EXPECT_FALSE(TakenByAll(d));
    EXPECT_EQ(UsbId(d), "");
    // An unknown tty is not taken by "all" either.
    EXPECT_EQ(Read("ttyNone").kind, PortKind::Uart);
}

TEST_F(PortDetailsTest, DeviceStringsAreKeptToPrintableText) {
    // The serial is split after \x07 because the hex escape would otherwise swallow C and D as
    // further digits. The 300-character temporary lives until the call returns, so its c_str()
    // stays valid.
    UsbTty("ttyUSB1", "1-3",
           {{"idVendor", "1a86"},
            {"idProduct", "7523"},
            {"serial",
             "AB\x1b]0;owned\x07"
             "CD"},
            {"product", std::string(300, 'x').c_str()}});
    const PortDetails d = Read("ttyUSB1");
    // ESC and BEL drop out, while the printable rest of the sequence, ]0;owned, stays.
    EXPECT_EQ(d.serial, "AB]0;ownedCD");
    EXPECT_EQ(d.product, std::string(128, 'x'));
}

}  // namespace
}  // namespace k4::test
