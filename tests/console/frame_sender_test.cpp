/*
 * Checks how command frames are built, how a reply header is judged, and how the console passes
 * text to a recording host. A sent command goes into the status log and out through the port, and
 * resets the receive count on the way. The view tests append to the logs, refresh, and then
 * compare what the host was given with what the console holds.
 */
#include <cstring>

#include "tests/console/console_fixture.h"

namespace k4::test {
namespace {

TEST(CommandFrame, BuildsTheCatalogueExamples) {
    auto count = MakeCommandFrame(0x09, 0, 0, 0);
    EXPECT_EQ(Hex({count.begin(), count.end()}), "F5 09 00 00 00 00 09 F5");
    auto delAll = MakeCommandFrame(CMD_DELETE_ALL, 0, 0, 1);
    EXPECT_EQ(Hex({delAll.begin(), delAll.end()}), "F5 05 00 00 01 00 04 F5");
    // Parameters are truncated to their low 8 bits.
    auto wide = MakeCommandFrame(0x101, 0x1FF, -5, 0x300);
    // The checksum is taken after the cut: 01 ^ FF ^ FB ^ 00 = 05.
    EXPECT_EQ(Hex({wide.begin(), wide.end()}), "F5 01 FF FB 00 00 05 F5");
}

// The checksum is an XOR: 09 ^ 00 ^ 05 ^ 00 = 0C. Including a 07 in byte 5 would give 0B, which
// must be refused.
TEST(ReplyHeader, ChecksumCoversBytesOneToFourOnly) {
    struct Case {
        const char* hex;
        bool valid;
    } cases[] = {
        {"F5 09 00 05 00 00 0C F5", true},  {"F5 09 00 05 00 07 0C F5", true},  // byte 5 is ignored
        {"F5 09 00 05 00 07 0B F5", false},  // right only if byte 5 were covered
        {"F5 09 00 05 00 00 0D F5", false},  // checksum off by one
        {"F5 09 00 05 00 00 0C F4", false},  // wrong end mark
        {"F4 09 00 05 00 00 0C F5", false},  // wrong start mark
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidReplyHeader(Bytes(c.hex).data()), c.valid) << c.hex;
}

TEST_F(ConsoleTest, SendCommandLogsRefreshesClearsAndQueues) {
    // The 0xAA fill makes the edge of the clearing visible: the last byte inside RX_CLEAR_SPAN
    // must turn 0, the next must stay 0xAA.
    std::memset(g_rxBuffer, 0xAA, 2048);
    cs.m_nRxCount = 5;
    cs.SendCommand(0x09, 0, 0, 0);
    EXPECT_EQ(Status(), "Send commands:\r\n\tF5 09 00 00 00 00 09 F5 ");
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
    EXPECT_EQ(cs.m_nRxCount, 0u);
    EXPECT_EQ(Label(), "0");
    EXPECT_EQ(g_rxBuffer[0], 0);
    EXPECT_EQ(g_rxBuffer[RX_CLEAR_SPAN - 1], 0);
    EXPECT_EQ(g_rxBuffer[RX_CLEAR_SPAN], 0xAA);
    EXPECT_EQ(Written(), std::vector<std::string>{"F5 09 00 00 00 00 09 F5"});
}

TEST_F(ConsoleTest, SendCommandWithPortClosedShowsBoxAndTouchesNothing) {
    Feed("F5 09 00");  // a reply being assembled
    cs.AppendStatus("before");
    port.open = false;
    cs.SendCommand(0x09, 0, 0, 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Please open serial port first!");
    EXPECT_EQ(host.boxes[0].caption, kAppName);
    EXPECT_EQ(Status(), "before");
    // The half-received reply keeps its three bytes and their count, so a refused send does not
    // stop it from being completed.
    EXPECT_EQ(cs.m_nRxCount, 3u);
    EXPECT_EQ(g_rxBuffer[1], 0x09);
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(ConsoleTest, RefreshPushesOnlyWhatChanged) {
    std::string big;
    for (int i = 0; i < 100000; ++i) big += "\r\nline";
    cs.AppendStatus(big);
    cs.RefreshView();
    const size_t afterFirst = host.logBytesPushed;
    cs.AppendStatus("\r\nmore");
    cs.RefreshView();
    // Six bytes are "\r\n" plus "more"; the 600000 bytes pushed before must not go out again.
    EXPECT_EQ(host.logBytesPushed - afterFirst, 6u);
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());

    // Emptying and replacing push the whole (new) text.
    cs.ClearLogs();
    // The new text is shorter than the one shown, so pushing only a tail would leave old lines
    // standing.
    cs.AppendStatus("x");
    cs.m_strReturnData.assign("Error: format of returned data!");
    cs.RefreshView();
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], "x");
    EXPECT_EQ(host.logShown[IDC_EDIT_RETURN], "Error: format of returned data!");
}

TEST_F(ConsoleTest, RefreshShowsFirstLinesUnlessScrolledAfterwards) {
    cs.AppendStatus("a");
    cs.RefreshView();
    EXPECT_FALSE(host.logAtEnd[IDC_EDIT_STATUS]);
    cs.ScrollStatusToEnd();
    EXPECT_TRUE(host.logAtEnd[IDC_EDIT_STATUS]);
    cs.RefreshView();
    EXPECT_FALSE(host.logAtEnd[IDC_EDIT_STATUS]);
}

TEST_F(ConsoleTest, ReadViewTakesTheEditableFieldsOnly) {
    host.SetWindowText(IDC_EDIT_BINPATH, "/tmp/a.bin");
    host.SetWindowText(IDC_EDIT_ADDRESS, "0x1234");
    cs.AppendStatus("keep");
    cs.ReadView();
    EXPECT_EQ(cs.m_strBinPath, "/tmp/a.bin");
    EXPECT_EQ(cs.m_strAddress, "0x1234");
    EXPECT_EQ(Status(), "keep");
}

}  // namespace
}  // namespace k4::test
