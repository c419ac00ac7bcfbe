// The definition string, the terminal settings made from it, and what the device reports back.
#include <cerrno>

#include "serial/internal/terminal.h"
#include "serial/internal/termios2.h"
#include "serial/serialport.h"
#include "tests/serial/serial_fixture.h"

namespace k4::test {
namespace {

struct ParseCase {
    const char* definition;
    uint32_t baud;
    uint8_t dataBits;
    Parity parity;
    StopBits stopBits;
};

// A PortError tests true on failure, hence the ASSERT_FALSE on success. The rate is preset to
// 1200, which no row expects, so a parser that left it untouched would be noticed.
TEST(ParseLineDefinition, ReadsRateParityDataAndStopBits) {
    // Keys and parity letters are read in either case, and blanks or tabs around the pairs are
    // skipped. The last row names neither data nor stop, so the 8 and One it expects are the
    // values LineSettings starts with.
    const ParseCase cases[] = {
        {"baud=115200 parity=N data=8 stop=1", 115200, 8, Parity::None, StopBits::One},
        {"baud=9600 parity=E data=7 stop=2", 9600, 7, Parity::Even, StopBits::Two},
        {"baud=256000 parity=O data=5 stop=1.5", 256000, 5, Parity::Odd, StopBits::OneAndHalf},
        {"BAUD=921600 PARITY=m DATA=6 STOP=1", 921600, 6, Parity::Mark, StopBits::One},
        {"  baud=19200\tparity=s  ", 19200, 8, Parity::Space, StopBits::One},  // the rest as before
    };
    for (const auto& c : cases) {
        LineSettings s;
        s.rate = 1200;
        ASSERT_FALSE(ParseLineDefinition(c.definition, s)) << c.definition;
        EXPECT_EQ(s.rate, c.baud) << c.definition;
        EXPECT_EQ(s.dataBits, c.dataBits) << c.definition;
        EXPECT_EQ(s.parity, c.parity) << c.definition;
        EXPECT_EQ(s.stopBits, c.stopBits) << c.definition;
    }
}

// Parsing is all or nothing. The first row has a valid rate ahead of its bad parity, and that
// 115200 must not reach the record, so fields can be stored only once the entire string is
// accepted.
TEST(ParseLineDefinition, RefusesWhatItCannotApplyAndLeavesTheRecord) {
    // Values must match exactly: 1.0 is no spelling of one stop bit and NONE none of parity N. A
    // rate such as 1234567890 is refused although it fits in 32 bits, and so is a string with no
    // pair in it.
    const char* const bad[] = {
        "baud=115200 parity=X data=8 stop=1",
        "baud=abc",
        "baud=0",
        "baud=-9600",
        "baud=1234567890",
        "data=9",
        "data=4",
        "data=",
        "stop=3",
        "stop=1.0",
        "parity=NONE",
        "speed=9600",
        "baud 9600",
        "",
        "   ",
        "baud=115200 parity=",
    };
    for (const char* b : bad) {
        LineSettings s;
        s.rate = 4800;
        s.dataBits = 7;
        const PortError e = ParseLineDefinition(b, s);
        EXPECT_TRUE(e) << b;
        EXPECT_EQ(e.err, EINVAL) << b;
        EXPECT_EQ(s.rate, 4800u) << b;
        EXPECT_EQ(s.dataBits, 7) << b;
    }
    // A null definition is reported as an error like a malformed one, without being read.
    LineSettings s;
    EXPECT_TRUE(ParseLineDefinition(nullptr, s));
}

// The c_cflag bits expected for one framing: size under the CSIZE mask, parityBits under PARENB,
// PARODD and CMSPAR, and stop under CSTOPB.
struct FramingCase {
    uint8_t dataBits;
    Parity parity;
    StopBits stopBits;
    uint32_t size, parityBits, stop;
};

// The serial core's 2 %: a driver's rate that close is the rate asked for; the 8250's fallback
// to the old rate is not.
TEST(RateKept, WithinTwoPercentOfTheRateAskedFor) {
    // The limit itself is kept: 2 % of 115200 is 2304, so 117504 and 112896 pass while one step
    // further fails. At 50 the margin is 1, so 52 fails. The row of 4000000000 would overflow if
    // the percentage were worked out in 32 bits.
    struct Case {
        uint32_t asked, got;
        bool kept;
    } cases[] = {
        {115200, 115200, true},  {230400, 115200, false}, {115200, 117504, true},
        {115200, 117505, false}, {115200, 112896, true},  {115200, 112895, false},
        {9600, 9600, true},      {256000, 251000, true},  {4000000, 0, false},
        {50, 50, true},          {50, 52, false},         {4000000000u, 4000000000u, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RateKept(c.asked, c.got), c.kept) << c.asked << " read back as " << c.got;
}

TEST(ComposeTermios, RawModeWithTheFraming) {
    // CMSPAR turns the parity bit into a constant, with PARODD choosing mark and its absence
    // space. Termios has no flag of its own for 1.5 stop bits, so that setting shares CSTOPB with
    // two.
    const FramingCase cases[] = {
        {8, Parity::None, StopBits::One, CS8, 0, 0},
        {7, Parity::Even, StopBits::Two, CS7, PARENB, CSTOPB},
        {6, Parity::Odd, StopBits::One, CS6, PARENB | PARODD, 0},
        {5, Parity::None, StopBits::OneAndHalf, CS5, 0, CSTOPB},
        {8, Parity::Mark, StopBits::One, CS8, PARENB | PARODD | CMSPAR, 0},
        {8, Parity::Space, StopBits::One, CS8, PARENB | CMSPAR, 0},
    };
    for (const auto& c : cases) {
        LineSettings s;
        s.rate = 115200;
        s.dataBits = c.dataBits;
        s.parity = c.parity;
        s.stopBits = c.stopBits;
        // Start from a cooked terminal with flow control and the other framing.
        termios2 base{};
        // The base has the flags set that raw mode must clear, and parity and two stop bits that
        // some rows must lose. Code that only added bits to the base would fail here.
        base.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
        base.c_iflag = ICRNL | IXON | IXOFF;
        base.c_oflag = OPOST | ONLCR;
        base.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS | B9600;
        termios2 t{};
        ASSERT_FALSE(ComposeTermios(s, base, t));
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
        EXPECT_EQ(t.c_cflag & CSTOPB, c.stop);
        EXPECT_EQ(t.c_cflag & (CRTSCTS), 0u);
        // CLOCAL makes the line ignore the modem's carrier, and CREAD enables the receiver,
        // without which no byte would arrive.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<uint32_t>(CLOCAL | CREAD));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // With VMIN 1 and VTIME 0 a blocking read waits for at least one byte, with no timer.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

// Members are built in this order and destroyed in reverse: the map needs the path of the pty, and
// the port needs the map. The port therefore goes first at the end, while the owner it was opened
// with still exists.
class LineSettingsTest : public ::testing::Test {
  protected:
    Pty pty;
    PathMap map{{{1, pty.path}}};
    TestOwner owner;
    CSerialPort port{map};

    // Reads the settings through the test's own slave descriptor, so it shows what the kernel
    // holds and not what the port has recorded.
    termios2 Device() {
        termios2 t{};
        EXPECT_TRUE(GetTermios2(pty.slave, t));
        return t;
    }
};

struct RateCase {
    uint32_t rate;
    uint32_t code;  // rate bits of c_cflag
};

TEST_F(LineSettingsTest, EveryRateOfTheListReadsBackFromTheDevice) {
    // 256000 has no B constant, so it is coded as KERNEL_BOTHER with the number itself in the
    // speed fields. It comes up twice, next to rates with constants, so that switching is tried in
    // both directions.
    const RateCase rates[] = {
        {9600, B9600},           {19200, B19200},   {38400, B38400},         {57600, B57600},
        {115200, B115200},       {230400, B230400}, {256000, KERNEL_BOTHER}, {921600, B921600},
        {256000, KERNEL_BOTHER}, {115200, B115200},
    };
    for (const auto& r : rates) {
        const std::string def = "baud=" + std::to_string(r.rate) + " parity=N data=8 stop=2";
        // Each round opens the port again without closing it first, so a reopen must replace the
        // previous rate.
        ASSERT_EQ(port.Open(&owner, 1, def.c_str(), 7, 196608), TRUE);
        const termios2 t = Device();
        EXPECT_EQ(t.c_ospeed, r.rate);
        EXPECT_EQ(t.c_ispeed, r.rate);
        EXPECT_EQ(t.c_cflag & KERNEL_CBAUD, r.code) << r.rate;
        // Zero input rate bits mean that the input speed follows the output speed.
        EXPECT_EQ(t.c_cflag & KERNEL_CIBAUD, 0u) << r.rate;
        EXPECT_EQ(t.c_cflag & CSTOPB, static_cast<uint32_t>(CSTOPB));
        EXPECT_EQ(t.c_lflag & ICANON, 0u);
        EXPECT_EQ(port.LineSettings().BaudRate, r.rate);
    }
    EXPECT_TRUE(owner.boxes.empty());
}

TEST_F(LineSettingsTest, OpenRecordsTheEventCharAndRtsControl) {
    ASSERT_EQ(port.Open(&owner, 1, "baud=57600 parity=E data=7 stop=1.5", 7, 196608), TRUE);
    const DCB dcb = port.LineSettings();
    EXPECT_EQ(dcb.EvtChar, 'q');
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
    EXPECT_EQ(dcb.BaudRate, 57600u);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.ByteSize, 7);
    EXPECT_EQ(dcb.StopBits, ONE5STOPBITS);
    EXPECT_EQ(Device().c_cflag & CSTOPB, static_cast<uint32_t>(CSTOPB));
    EXPECT_EQ(port.WatchMask(), 7u);
    EXPECT_EQ(port.OutBufferSize(), 196608u);
}

TEST_F(LineSettingsTest, ABadDefinitionIsBoxedAndTheDeviceKeepsItsSettings) {
    ASSERT_EQ(port.Open(&owner, 1, "baud=38400 parity=N data=8 stop=1", 7, 196608), TRUE);
    // Open still returns TRUE and leaves the port open; the refusal reaches the owner only as a
    // box. The valid 115200 in the refused string must not be applied, so the device stays at
    // 38400.
    ASSERT_EQ(port.Open(&owner, 1, "baud=115200 parity=X data=8 stop=1", 7, 196608), TRUE);
    EXPECT_TRUE(port.IsOpen());
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0],
              "WARNING:  BuildCommDCB() Failed with the following error: \nInvalid argument\n"
              "Port: 1\n");
    EXPECT_EQ(Device().c_ospeed, 38400u);
}

TEST_F(LineSettingsTest, ClosingPutsBackTheSettingsFoundAtOpen) {
    termios cooked{};
    ASSERT_EQ(tcgetattr(pty.slave, &cooked), 0);
    // These settings differ from those Open applies, in line mode, stop bits and rate, so a Close
    // that restored nothing would be caught.
    cooked.c_lflag |= ICANON | ECHO;
    cooked.c_cflag |= CSTOPB;
    cfsetspeed(&cooked, B4800);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &cooked), 0);
    // Taken from the device after the change, because the driver may adjust what it was asked to
    // set.
    const termios2 before = Device();

    // Closing is tried both with and without a running monitor, and the second round also starts
    // from what the first one restored.
    for (bool monitor : {false, true}) {
        ASSERT_EQ(port.Open(&owner, 1, "baud=256000 parity=N data=8 stop=1", 7, 196608), TRUE);
        ASSERT_EQ(Device().c_ospeed, 256000u);
        if (monitor) {
            ASSERT_EQ(port.StartMonitor(), TRUE);
        }
        port.Close();
        // Waits for the monitor to end before reading the device, so the comparison doesn't depend
        // on Close having waited for it.
        ASSERT_TRUE(Eventually([&] { return !port.MonitorAlive(); }));
        const termios2 after = Device();
        EXPECT_EQ(after.c_cflag, before.c_cflag) << monitor;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << monitor;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << monitor;
        EXPECT_EQ(after.c_ospeed, 4800u) << monitor;
    }
}

}  // namespace
}  // namespace k4::test
