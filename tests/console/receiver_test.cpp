#include <algorithm>

#include "tests/console/console_fixture.h"

namespace k4::test {
namespace {

TEST_F(ConsoleTest, LeadingNoiseIsDroppedAndTheHeaderEchoed) {
    cs.m_bUserCountQuery = 1;
    auto r = Feed("00 12 34 F5 09 00 05 00 00 0C F5");
    EXPECT_EQ(r, (std::vector<int>{-2, -2, -2, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Return(), "Return data of command 09:\r\nF5 09 00 05 00 00 0C F5 \r\n");
    EXPECT_EQ(Status(), "\r\n The number of user is: 5\r\n");
}

TEST_F(ConsoleTest, InvalidHeadersReplaceTheReturnLog) {
    struct Case {
        const char* bad;
        uint32_t kept;  // bytes from the first start mark after the first byte on
    };
    for (const Case& c : {Case{"F5 09 00 05 00 00 0D F5", 1}, Case{"F5 09 00 05 00 00 0C F4", 0},
                          Case{"F5 09 F5 05 00 07 0C 00", 6}}) {
        SCOPED_TRACE(c.bad);
        cs.m_nRxCount = 0;
        cs.AppendReturn("old text");
        auto r = Feed(c.bad);
        EXPECT_EQ(r.back(), RX_REJECTED);
        EXPECT_EQ(Return(), "Error: format of returned data!");
        EXPECT_EQ(host.logShown[IDC_EDIT_RETURN], Return());
        EXPECT_EQ(cs.m_nRxCount, c.kept);
        EXPECT_EQ(Label(), std::to_string(c.kept));
        if (c.kept == 0) {
            // The bytes that follow are dropped until the next start mark.
            EXPECT_EQ(Feed("01 02"), (std::vector<int>{-2, -2}));
        }
    }
}

// Bytes left on the line before a reply (the tail of a reply that was cut off: its check byte
// and end mark, pixels that happen to be 0xF5) make the first eight bytes taken an invalid
// header; the reply behind them is still understood.
TEST_F(ConsoleTest, AReplyBehindStrayBytesIsUnderstood) {
    struct Case {
        const char* stray;
        int rejected;  // headers rejected on the way
    };
    const Case cases[] = {
        {"F5", 1},                             // the end mark of a cut-off packet
        {"7A F5", 1},                          // its check byte and end mark
        {"F5 F5", 2},                          // two of them
        {"12 F5 34", 1},                       // a mark among other bytes
        {"F5 01 02 03 04 05 F5", 2},           // seven bytes, the reply's mark the eighth
        {"F5 01 02 03 04 05 06 07 08 F5", 2},  // a chance header with no mark, then one
        {"F5 09 00 05 00 00 0D F5", 2},        // a whole header with a wrong check byte
        {"F5 09 00 F5 00 00 0C 00", 2},        // a mark inside a rejected header
    };
    cs.m_bUserCountQuery = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stray);
        cs.ClearLogs();
        cs.m_nRxCount = 0;
        const auto stray = Feed(c.stray);
        const auto reply = Feed("F5 09 00 05 00 00 0C F5");
        std::vector<int> all = stray;
        all.insert(all.end(), reply.begin(), reply.end());
        EXPECT_EQ(std::count(all.begin(), all.end(), RX_REJECTED), c.rejected);
        EXPECT_EQ(reply.back(), RX_TAKEN);
        EXPECT_EQ(Status(), "\r\n The number of user is: 5\r\n");
        EXPECT_EQ(Return(),
                  "Error: format of returned data!Return data of command 09:\r\n"
                  "F5 09 00 05 00 00 0C F5 \r\n");
        EXPECT_EQ(cs.m_nRxCount, 0u);
    }
}

// A reply with a data packet behind stray bytes: the packet is assembled after the shifted
// header, from index 8 on as usual.
TEST_F(ConsoleTest, ADataReplyBehindStrayBytesKeepsItsPacket) {
    Feed("9C F5 F5");
    Feed(Reply(CMD_READ_VERSION, 0, 4, 0));
    Feed("F5 4B 34 56 31 00 F5");
    EXPECT_EQ(Status(), "\r\nK4V1");
    EXPECT_EQ(cs.m_nRxCount, 0u);
}

TEST_F(ConsoleTest, HeaderBytesOneToSixAreNotExamined) {
    // A 0xF5 inside the header is data; byte 5 may hold anything.
    cs.m_bUserCountQuery = 1;
    Feed("F5 09 F5 05 00 07 F9 F5");
    EXPECT_EQ(Status(), "\r\n The number of user is: 62725\r\n");
}

TEST_F(ConsoleTest, PortNumberBelowOneIsRejectedAndNotStored) {
    EXPECT_EQ(cs.OnRxChar(0xF5, 0), RX_REJECTED);
    EXPECT_EQ(cs.m_nRxCount, 0u);
    EXPECT_EQ(cs.OnRxChar(0x1F5, 1), RX_DROPPED);  // compared as a full number
}

TEST_F(ConsoleTest, EveryHeaderSetsTheImageDimensions) {
    Feed(Reply(0x24, 0x30, 0x40, 8));
    EXPECT_EQ(cs.m_imageView.m_nImageWidth, 192);
    EXPECT_EQ(cs.m_imageView.m_nImageHeight, 256);
    cs.m_nRxCount = 0;  // the image step is not part of the core
    Feed(Reply(0x09, 1, 2, 0));
    EXPECT_EQ(cs.m_imageView.m_nImageWidth, 4);
    EXPECT_EQ(cs.m_imageView.m_nImageHeight, 8);
}

TEST_F(ConsoleTest, CodeWithoutHandlerStaysOpenSilently) {
    Feed(Reply(0xC3, 3, 6, 0));
    const std::string echo = Return();
    Feed("01 02 03 04 05");
    EXPECT_EQ(cs.m_nRxCount, 13u);
    EXPECT_EQ(Return(), echo);
    EXPECT_EQ(Status(), "");
}

TEST_F(ConsoleTest, DownloadHeaderIsNotLogged) {
    Feed(Reply(0x57, 0, 1, 0));
    EXPECT_EQ(Return(), "");
}

TEST_F(ConsoleTest, AReplyLongerThanTheBufferIsCutNotOverrun) {
    Feed(Reply(0x31, 0, 0, 0));  // open-ended
    std::vector<uint8_t> flood(RX_BUFFER_SIZE + 500, 0x5A);
    auto r = Feed(flood);
    EXPECT_EQ(cs.m_nRxCount, RX_BUFFER_SIZE);
    EXPECT_EQ(r.back(), RX_REJECTED);
    EXPECT_EQ(r[RX_BUFFER_SIZE - 8 - 1], RX_TAKEN);
    EXPECT_NE(Status().find("Receive buffer full"), std::string::npos);
    // Said once, not once per byte.
    EXPECT_EQ(Status().find("Receive buffer full"), Status().rfind("Receive buffer full"));
    // The next command starts over.
    cs.SendCommand(0x09, 0, 0, 0);
    EXPECT_EQ(cs.m_nRxCount, 0u);
}

}  // namespace
}  // namespace k4::test
