/*
 * Pushes bytes one at a time through the console's receiver and checks the result given for each
 * byte, the two logs and the receive count. Headers are eight bytes between F5 marks, and the
 * count carries over from one Feed to the next. A reply still open therefore swallows whatever is
 * fed after it, until the count is cleared by a test or by SendCommand.
 */
#include "tests/protocol/console_fixture.h"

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
    // The first header has a wrong check byte (09 ^ 05 is 0C, not 0D), the second a wrong end
    // mark.
    for (const char* bad : {"F5 09 00 05 00 00 0D F5", "F5 09 00 05 00 00 0C F4"}) {
        cs.AppendReturn("old text");
        auto r = Feed(bad);
        EXPECT_EQ(r.back(), RX_REJECTED) << bad;
        EXPECT_EQ(Return(), "Error: format of returned data!") << bad;
        EXPECT_EQ(host.logShown[IDC_EDIT_RETURN], Return());
        EXPECT_EQ(cs.m_nRxCount, 0u);
        // The bytes that follow are dropped until the next start mark.
        EXPECT_EQ(Feed("01 02"), (std::vector<int>{-2, -2}));
    }
}

TEST_F(ConsoleTest, HeaderBytesOneToSixAreNotExamined) {
    // A 0xF5 inside the header is data; byte 5 may hold anything.
    cs.m_bUserCountQuery = 1;
    // The count is F5 05, 245 * 256 + 5 = 62725. The check byte F9 is 09 ^ F5 ^ 05 ^ 00; including
    // the 07 would give FE.
    Feed("F5 09 F5 05 00 07 F9 F5");
    EXPECT_EQ(Status(), "\r\n The number of user is: 62725\r\n");
}

TEST_F(ConsoleTest, PortNumberBelowOneIsRejectedAndNotStored) {
    EXPECT_EQ(cs.OnRxChar(0xF5, 0), RX_REJECTED);
    EXPECT_EQ(cs.m_nRxCount, 0u);
    // The low byte of 0x1F5 is F5, so narrowing the value before the comparison would mistake it
    // for a start mark.
    EXPECT_EQ(cs.OnRxChar(0x1F5, 1), RX_DROPPED);  // compared as a full number
}

TEST_F(ConsoleTest, EveryHeaderSetsTheImageDimensions) {
    // Both dimensions are four times the header's bytes: 0x30 is 48, giving 192, and 0x40 is 64,
    // giving 256.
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
    // The 8 header bytes plus the 5 that followed.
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
    // The header already fills 8 places, so this is the last flood byte that fits; the 500 after
    // it are refused.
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
