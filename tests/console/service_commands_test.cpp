/*
 * Drives the LED, calibration and switch handlers and compares the bytes, logs and message boxes
 * they leave behind with fixed expectations. Choices go in through the fake host's lists, a
 * handler is called, and the result is read back from the fake port, the console state and the
 * text the host was last given to show. The handlers do not agree on when the port is tested or
 * whether the logs are emptied, so the tests pin that order as well as the frames.
 */
#include "console/service_commands.h"

#include <cstring>

#include "tests/console/window_fixture.h"

namespace k4::test {
namespace {

// The base constructor has filled the lists before service is built, and service works on the same
// cs whose port and logs the helpers read.
class ServiceCommandsTest : public WindowTest {
  protected:
    ServiceCommands service{cs};

    void Choose(const char* start, const char* end, const char* period) {
        host.Select(IDC_COMBO_START_COLOR, start);
        host.Select(IDC_COMBO_END_COLOR, end);
        host.Select(IDC_COMBO_PERIOD, period);
    }
};

TEST_F(ServiceCommandsTest, LedChoicesGiveTheirFrames) {
    struct Case {
        const char* start;
        const char* end;
        const char* period;
        const char* frame;
    } cases[] = {
        {"R", "B", "1s", "F5 C3 03 06 64 00 A2 F5"},
        {"ALL ON", "ALL OFF", "0.5s", "F5 C3 00 07 32 00 F6 F5"},
        {"G", "RG", "1.5s", "F5 C3 05 01 96 00 51 F5"},
        {"RB", "GB", "2s", "F5 C3 02 04 C8 00 0D F5"},
    };
    // A frame carries start colour, end colour and period as its three parameters, then a check
    // byte that is the XOR of bytes 1 to 5. In the first row R is 03, B is 06 and 1s is 64 (100),
    // so C3 ^ 03 ^ 06 ^ 64 ^ 00 = A2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // One port object serves all rows; without this, Written() would also return the frames of
        // earlier rows.
        port.writes.clear();
        FillLogs();
        Choose(c.start, c.end, c.period);
        service.OnLedSend();
        EXPECT_EQ(Written(), std::vector<std::string>{c.frame});
        EXPECT_EQ(Status(), std::string("Send commands:\r\n\t") + c.frame + " ");
        EXPECT_EQ(Return(), "");
    }
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(ServiceCommandsTest, ColourAndPeriodTables) {
    // In these codes a cleared bit means the colour is lit, so mixed entries are the AND of their
    // parts: R (3) & G (5) = 1 for RG. ALL ON is therefore 0, a valid code, which is why an
    // unknown entry has to give -1. The match is case-sensitive: "r" is unknown.
    const std::pair<const char*, int> colours[] = {
        {"R", 3},      {"G", 5},       {"B", 6},     {"RG", 1}, {"RB", 2}, {"GB", 4},
        {"ALL ON", 0}, {"ALL OFF", 7}, {"----", -1}, {"", -1},  {"r", -1}};
    for (auto [entry, code] : colours) EXPECT_EQ(LedColorCode(entry), code) << entry;
    // Periods are in hundredths of a second, so 1.5s becomes 150, sent as 96 hex.
    const std::pair<const char*, int> periods[] = {{"0.5s", 50}, {"1s", 100},  {"1.5s", 150},
                                                   {"2s", 200},  {"----", -1}, {"", -1}};
    for (auto [entry, code] : periods) EXPECT_EQ(LedPeriodCode(entry), code) << entry;
}

TEST_F(ServiceCommandsTest, LedSendRefusesAnUnchosenList) {
    const char* choices[][3] = {
        {"----", "----", "----"},  // as at start
        {"----", "B", "1s"},
        {"R", "----", "1s"},
        {"R", "B", "----"},
    };
    // One unchosen list is enough to refuse, and whichever it is, exactly one box with the same
    // text appears.
    for (const auto& c : choices) {
        host.boxes.clear();
        FillLogs();
        Choose(c[0], c[1], c[2]);
        service.OnLedSend();
        EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"请选择相应的配置！"});
        EXPECT_EQ(Status(), "");  // emptied and shown before the check
        EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], "");
    }
    // Checked after the loop because no row clears the writes: a frame sent by any of the four
    // would show here.
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(ServiceCommandsTest, LedButtonsTestThePortThemselves) {
    port.open = false;
    void (ServiceCommands::*handlers[])() = {&ServiceCommands::OnLedSend,
                                             &ServiceCommands::OnLedStop};
    for (auto h : handlers) {
        host.boxes.clear();
        FillLogs();
        Choose("----", "----", "----");
        (service.*h)();
        // The port is tested first, so the unchosen lists are not mentioned.
        EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"Please open serial port first!"});
        // Both logs are emptied and the window refreshed although nothing can be sent.
        EXPECT_EQ(Status(), "");
        EXPECT_EQ(Return(), "");
        EXPECT_EQ(host.logShown[IDC_EDIT_RETURN], "");
    }
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(ServiceCommandsTest, LedStopReadsThePeriodOnly) {
    // The start list is left unchosen and the end list says R, yet the frame carries 07 07, the
    // ALL OFF code twice. Only the period (2s = 200 = C8) comes from the lists.
    Choose("----", "R", "2s");
    service.OnLedStop();
    EXPECT_EQ(Written(), std::vector<std::string>{"F5 C3 07 07 C8 00 0B F5"});

    port.writes.clear();
    // The reverse case: both colours are chosen, but the missing period alone makes the handler
    // refuse.
    Choose("R", "B", "----");
    service.OnLedStop();
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"请选择相应的配置！"});
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(ServiceCommandsTest, CalibrationSendsAndSays) {
    FillLogs();
    service.OnCalibration();
    EXPECT_EQ(Written(), std::vector<std::string>{"F5 80 00 00 00 00 80 F5"});
    EXPECT_EQ(Status(), "Send commands:\r\n\tF5 80 00 00 00 00 80 F5 \r\n Calibration Sensor.");
    EXPECT_EQ(Return(), "");
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());

    // With the port closed only the sender's box stands in the way; the text still follows.
    port.writes.clear();
    port.open = false;
    service.OnCalibration();
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"Please open serial port first!"});
    EXPECT_EQ(Status(), "\r\n Calibration Sensor.");
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(ServiceCommandsTest, SwitchCmdAppendsQueuesAndPauses) {
    FillLogs();
    // Twice the cleared span is filled, so that the first byte past the span can prove the
    // clearing stops there.
    std::memset(g_rxBuffer, 0xAA, 2 * RX_CLEAR_SPAN);
    cs.m_nRxCount = 5;
    service.OnSwitchCmd();
    EXPECT_EQ(Status(), "old statusSend commands:\r\n\tEF 01 FF FF FF FF 01 00 04 CC 00 00 D1 ");
    EXPECT_EQ(Return(), "old return");
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
    EXPECT_EQ(Written(), std::vector<std::string>{"EF 01 FF FF FF FF 01 00 04 CC 00 00 D1"});
    // Only the buffer's bytes are cleared; the receive count keeps its value.
    EXPECT_EQ(cs.m_nRxCount, 5u);
    EXPECT_EQ(g_rxBuffer[0], 0);
    EXPECT_EQ(g_rxBuffer[RX_CLEAR_SPAN - 1], 0);
    EXPECT_EQ(g_rxBuffer[RX_CLEAR_SPAN], 0xAA);
    EXPECT_EQ(host.pauses, std::vector<int>{SWITCH_PAUSE});

    // The checksum is the 16-bit sum of bytes 6 to 10, high byte first.
    unsigned sum = 0;
    // With the bytes 01 00 04 CC 00 the sum is D1 hex (209), so bytes 11 and 12 must be 00 D1.
    for (size_t i = 6; i <= 10; ++i) sum += SWITCH_PACKET[i];
    EXPECT_EQ(SWITCH_PACKET[11] * 256u + SWITCH_PACKET[12], sum);
}

// Here the port test comes before everything else, unlike the LED handlers, which empty the logs
// first. The untouched AA byte shows that the receive buffer is not cleared either.
TEST_F(ServiceCommandsTest, SwitchCmdWithPortClosedDoesNothingElse) {
    port.open = false;
    FillLogs();
    std::memset(g_rxBuffer, 0xAA, RX_CLEAR_SPAN);
    service.OnSwitchCmd();
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{"Please open serial port first!"});
    EXPECT_EQ(Status(), "old status");
    EXPECT_EQ(Return(), "old return");
    EXPECT_EQ(g_rxBuffer[0], 0xAA);
    EXPECT_TRUE(host.pauses.empty());
    EXPECT_TRUE(port.writes.empty());
}

}  // namespace
}  // namespace k4::test
