// The serial layer and the window's logic on real kernel drivers. Run inside the test machine
// of tests/vm/run_vm.sh (tests/vm/guest_main.sh), where K4_VM_UART names a 16550 wired to a
// k4sim module, K4_VM_UART_OUT a 16550 wired to nothing, and K4_VM_USB an FTDI adapter wired to
// a k4sim module. Elsewhere every test is skipped.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "console/ck4_tooldlg.h"
#include "console/control_ids.h"
#include "serial/configured_port.h"
#include "serial/internal/port_handle.h"
#include "serial/internal/terminal.h"
#include "serial/internal/termios2.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/fake_host.h"
#include "tests/vm/guest_support.h"

namespace k4::test {
namespace {

using Clock = std::chrono::steady_clock;

const char* kLine = "baud=115200 parity=N data=8 stop=1";

int SerialFlags(int fd) {
    serial_struct s{};
    return ioctl(fd, TIOCGSERIAL, &s) == 0 ? s.flags : -1;
}

// A plain open of the device, as any program makes it: what the driver's flags are without us.
int FlagsSeenByAPlainOpen(const std::string& device) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int flags = SerialFlags(fd);
    close(fd);
    return flags;
}

// The 8250 driver takes TCSETS2 for a rate above what the UART's clock allows (115,200 from
// 1.8432 MHz) and keeps the old one; the call says so, and the line keeps its rate.
TEST(RateReadBack, AUartRateThatDoesNotComeBackIsRefusedAndTheOldRateKept) {
    const std::string uart = Env("K4_VM_UART");
    NEEDS_MACHINE(uart);
    ConfiguredPort port = OpenConfiguredPort(uart, kLine);
    ASSERT_TRUE(port.handle);
    ASSERT_FALSE(port.error) << PortErrorText(port.error);
    const int fd = port.handle->fd();
    struct Case {
        uint32_t rate;
        bool kept;
    } cases[] = {{230400, false}, {57600, true},   {921600, false},
                 {9600, true},    {460800, false}, {115200, true}};
    uint32_t current = 115200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // Probing leaves the line as it was either way.
        const termios2& base = port.handle->Saved();
        EXPECT_EQ(!ProbeRate(fd, port.settings, base, c.rate), c.kept);
        LineSettings now{};
        ASSERT_FALSE(ReadLineSettings(fd, now));
        EXPECT_EQ(now.rate, current);
        // Setting it changes the rate, or fails with EINVAL and keeps the old one.
        LineSettings d = port.settings;
        d.rate = c.rate;
        const PortError set = ApplyLineSettings(fd, d, base);
        EXPECT_EQ(!set, c.kept);
        if (c.kept) {
            current = c.rate;
        } else {
            EXPECT_EQ(set.err, EINVAL);
        }
        ASSERT_FALSE(ReadLineSettings(fd, now));
        EXPECT_EQ(now.rate, current);
    }
    // Opening at such a rate: opened, not configured, the step named.
    port.handle.reset();
    ConfiguredPort fast = OpenConfiguredPort(uart, "baud=230400 parity=N data=8 stop=1");
    EXPECT_TRUE(fast.handle);
    EXPECT_EQ(fast.error.kind, PortErrorKind::Config);
    EXPECT_STREQ(fast.error.step, "SetCommState()");
    EXPECT_EQ(fast.error.err, EINVAL);
}

// The window on the UART: "Set BaudRate" to a rate the line cannot make shows the box of a
// line setting that cannot be applied, sends nothing and starts no follow; the module still
// answers at 115,200.
class WindowOnTheUart : public ::testing::Test {
  protected:
    void SetUp() override {
        if (uart.empty())
            GTEST_SKIP() << "runs inside the test machine only (tests/vm/run_vm.sh)";
        dlg.OnInitDialog();
    }
    void TearDown() override {
        if (dlg.m_bPortOpened)
            MustReturn([&] { dlg.OnCommand(IDC_BTN_OPEN); }, "closing");
    }
    bool PumpUntilReturnHas(const std::string& text) {
        const auto deadline = Clock::now() + 4 * kGuard;
        while (dlg.m_strReturnData.str().find(text) == std::string::npos) {
            if (Clock::now() > deadline)
                return false;
            if (owner.WaitWake(std::chrono::milliseconds(50)))
                dlg.OnPortWake();
        }
        return true;
    }

    std::string uart = Env("K4_VM_UART");
    PathMap portMap{{{2, uart}}};
    TestOwner owner;
    FakeHost host;
    CK4_toolDlg dlg{host, portMap, &owner};
};

TEST_F(WindowOnTheUart, SetBaudRateToARateTheUartCannotMakeIsRefusedBeforeTheModuleIsTold) {
    dlg.OnCommand(IDC_BTN_OPEN);
    ASSERT_EQ(dlg.m_bPortOpened, 1);
    ASSERT_TRUE(PumpUntilReturnHas("Return data of command 09"));
    host.baudAnswers.push_back(std::pair{5, false});  // "230400"
    dlg.OnCommand(IDC_BTN_SET_BAUD);
    EXPECT_EQ(owner.boxes, std::vector<std::string>{ApiFailureText("SetCommState()", EINVAL, 2)});
    EXPECT_EQ(host.timers.count(TIMER_BAUD_FOLLOW), 0u);
    EXPECT_EQ(host.GetLBText(IDC_COMBO_BAUD, host.GetCurSel(IDC_COMBO_BAUD)), "115200");
    EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    // The module was not told: it answers at the old rate.
    dlg.ClearLogs();
    dlg.OnCommand(IDC_BTN_GET_USERNUM);
    EXPECT_TRUE(PumpUntilReturnHas("Return data of command 09")) << dlg.m_strStatus.str();
    EXPECT_EQ(dlg.m_strReturnData.str().find("F5 21"), std::string::npos);
}

// Low latency while a port is open, the driver's own flags back at close: an FTDI adapter's
// latency timer reads 1 meanwhile.
TEST(LowLatency, IsOnWhileThePortIsOpenAndTheFlagsComeBackAtClose) {
    const std::string usb = Env("K4_VM_USB");
    const std::string uart = Env("K4_VM_UART");
    NEEDS_MACHINE(usb);
    const std::string timer =
        "/sys/bus/usb-serial/devices/" + usb.substr(usb.rfind('/') + 1) + "/latency_timer";
    const std::string timerBefore = ReadWholeFile(timer);
    ASSERT_FALSE(timerBefore.empty());
    EXPECT_NE(timerBefore, "1\n");
    for (const std::string& device : {usb, uart}) {
        SCOPED_TRACE(device);
        const int before = FlagsSeenByAPlainOpen(device);
        ASSERT_GE(before, 0) << "TIOCGSERIAL";
        EXPECT_FALSE(before & ASYNC_LOW_LATENCY);
        {
            ConfiguredPort port = OpenConfiguredPort(device, kLine);
            ASSERT_TRUE(port.handle);
            EXPECT_EQ(SerialFlags(port.handle->fd()), before | ASYNC_LOW_LATENCY);
            if (device == usb) {
                EXPECT_EQ(ReadWholeFile(timer), "1\n");
            }
        }
        EXPECT_EQ(FlagsSeenByAPlainOpen(device), before);
    }
    EXPECT_EQ(ReadWholeFile(timer), timerBefore);
}

// The purge before a write on a UART whose output queue is real. The UART loops its lines back
// with RTS low, so CTS is low, and with hardware flow control on the driver holds what is
// written until flow control is turned off (from another thread, as the far end would raise
// CTS). What the last write queued goes out whole before the next write; what is still held at
// the deadline is discarded. The UART's transmit counter tells what went out.
TEST(PurgeBeforeWrite, OnAUartTheQueueGoesOutWholeOrIsDiscardedAtTheDeadline) {
    const std::string device = Env("K4_VM_UART_OUT");
    NEEDS_MACHINE(device);
    ConfiguredPort port = OpenConfiguredPort(device, kLine);
    ASSERT_TRUE(port.handle);
    const int fd = port.handle->fd();
    const int loop = 0x8000;  // TIOCM_LOOP (<asm/termios.h>, which <termios.h> excludes)
    const int rts = TIOCM_RTS;
    ASSERT_EQ(ioctl(fd, TIOCMBIS, &loop), 0);
    ASSERT_EQ(ioctl(fd, TIOCMBIC, &rts), 0);
    auto flowControl = [fd](bool on) {
        termios2 t{};
        if (!GetTermios2(fd, t))
            return false;
        t.c_cflag = on ? (t.c_cflag | CRTSCTS) : (t.c_cflag & ~static_cast<uint32_t>(CRTSCTS));
        return SetTermios2(fd, t);
    };
    auto sent = [fd] {
        serial_icounter_struct c{};
        return ioctl(fd, TIOCGICOUNT, &c) == 0 ? c.tx : -1;
    };
    auto queued = [fd] {
        int n = -1;
        ioctl(fd, TIOCOUTQ, &n);
        return n;
    };
    const std::vector<uint8_t> block(1000, 0x5A);
    for (bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "held past the deadline");
        ASSERT_TRUE(flowControl(true));
        const int before = sent();
        ASSERT_FALSE(WriteBefore(fd, block.data(), block.size(), Clock::now() + kGuard).error);
        EXPECT_EQ(queued(), 1000) << "held in the UART's output queue";
        std::thread farEnd([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (released)
                flowControl(false);
        });
        const auto deadline = Clock::now() + (released ? kGuard : std::chrono::milliseconds(100));
        EXPECT_FALSE(PurgeBeforeWrite(fd, deadline));
        EXPECT_EQ(queued(), 0);
        farEnd.join();
        ASSERT_TRUE(flowControl(false));
        ASSERT_EQ(tcdrain(fd), 0);
        EXPECT_EQ(sent() - before, released ? 1000 : 0);
    }
}

bool WaitForNode(const std::string& path) {
    const auto deadline = Clock::now() + 4 * kGuard;
    while (access(path.c_str(), F_OK) != 0) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The window on the FTDI adapter, unplugged while a picture streams: one box for the failed
// read, no second one, no picture shown from the cut reply, and the window closes the link
// itself. Replugged, the adapter comes back as ttyUSB0, where a window link works at once.
TEST(WindowOnTheAdapter, UnpluggedWhileAPictureStreamsAndReplugged) {
    const std::string usb = Env("K4_VM_USB");
    NEEDS_MACHINE(usb);
    TestOwner owner;
    FakeHost host;
    {
        PathMap portMap{{{41, usb}}};
        CK4_toolDlg dlg{host, portMap, &owner};
        dlg.OnInitDialog();
        auto pumpUntil = [&](const std::function<bool()>& done, std::chrono::milliseconds guard) {
            const auto deadline = Clock::now() + guard;
            while (!done() && Clock::now() < deadline)
                if (owner.WaitWake(std::chrono::milliseconds(20)))
                    dlg.OnPortWake();
            return done();
        };
        dlg.OnCommand(IDC_BTN_OPEN);
        ASSERT_EQ(dlg.m_bPortOpened, 1);
        ASSERT_TRUE(pumpUntil(
            [&] {
                return dlg.m_strReturnData.str().find("Return data of command 09") !=
                       std::string::npos;
            },
            4 * kGuard));
        const int shown = host.invalidations;
        dlg.OnCommand(IDC_BTN_GET_IMAGE);
        ASSERT_TRUE(pumpUntil([&] { return dlg.m_nRxCount > 4096; }, 4 * kGuard));
        ASSERT_TRUE(HostRequest("window-unplug", "unplug", 4 * kGuard));
        EXPECT_TRUE(pumpUntil([&] { return !owner.boxes.empty(); }, 4 * kGuard));
        pumpUntil([] { return false; }, std::chrono::milliseconds(500));  // a second box?
        ASSERT_EQ(owner.boxes.size(), 1u);
        EXPECT_NE(owner.boxes[0].find("ReadFile()"), std::string::npos) << owner.boxes[0];
        EXPECT_EQ(host.invalidations, shown) << "a picture from the cut reply";
        // The window has closed the link itself and let the node go.
        EXPECT_TRUE(pumpUntil([&] { return dlg.m_bPortOpened == 0; }, 4 * kGuard));
        EXPECT_EQ(host.GetWindowText(IDC_LABEL_PORT_STATUS), "ERROR");
        EXPECT_EQ(host.GetWindowText(IDC_BTN_OPEN), "Open");
        ASSERT_TRUE(HostRequest("window-plug", "plug", 4 * kGuard));
        // Nothing holds the old node: the adapter comes back under its own name.
        EXPECT_TRUE(WaitForNode(usb)) << "no " << usb;
    }
    PathMap portMap{{{42, usb}}};
    CK4_toolDlg dlg{host, portMap, &owner};
    dlg.OnInitDialog();
    dlg.OnCommand(IDC_BTN_OPEN);
    ASSERT_EQ(dlg.m_bPortOpened, 1);
    const auto deadline = Clock::now() + 4 * kGuard;
    while (dlg.m_strReturnData.str().find("Return data of command 09") == std::string::npos &&
           Clock::now() < deadline)
        if (owner.WaitWake(std::chrono::milliseconds(20)))
            dlg.OnPortWake();
    EXPECT_NE(dlg.m_strReturnData.str().find("Return data of command 09"), std::string::npos)
        << dlg.m_strStatus.str();
    MustReturn([&] { dlg.OnCommand(IDC_BTN_OPEN); }, "closing");
}

}  // namespace
}  // namespace k4::test
