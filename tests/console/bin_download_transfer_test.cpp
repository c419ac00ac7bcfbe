/*
 * Acts as the module in a download and checks the exact bytes sent to it. A start frame announces
 * the padded length, a user file's address frame answers the first reply, and further replies name
 * packets and get their 121 bytes until a reply with P1 0x80 ends the transfer and brings out the
 * verify frame. The image, its counts and its digest are globals that a new start replaces. An
 * answer still owed to an earlier transfer is skipped, so tests that restart must settle it, feed
 * it or let the wait pass.
 */
#include <cstring>
#include <map>

#include "tests/console/bin_download_fixture.h"

namespace k4::test {
namespace {

// In each row length + padding equals packets * 120, and both frames carry that sum: 12000 + 120 =
// 12120 = 0x2F58. The byte before the final F5 is the XOR of those after the first F5, here 57 ^
// 2F ^ 58 = 20. A user file has 80 in the third byte, which turns 20 into A0.
struct WorkedSize {
    size_t length;
    size_t padding;
    uint32_t packets;
    const char* programFrame;
    const char* userFrame;
};

// Start Download pressed again and again, here with no answer from the module in between: each
// start frame's answer is owed until the answer wait has passed.
using PressedAgainTest = DownloadTestT<ClockedDownload>;

TEST_F(PressedAgainTest, WorkedSizesPadDigestAnnounceAndServe) {
    const WorkedSize table[] = {
        {0, 120, 1, "F5 57 00 00 00 78 2F F5", "F5 57 80 00 00 78 AF F5"},
        {240, 120, 3, "F5 57 00 00 01 68 3E F5", "F5 57 80 00 01 68 BE F5"},
        {250, 110, 3, "F5 57 00 00 01 68 3E F5", "F5 57 80 00 01 68 BE F5"},
        {12000, 120, 101, "F5 57 00 00 2F 58 20 F5", "F5 57 80 00 2F 58 A0 F5"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.length);
        const auto file = Pattern(row.length);
        const auto image = Padded(file);
        ASSERT_EQ(image.size(), row.length + row.padding);
        const std::string path = WriteFile("f" + std::to_string(row.length) + ".bin", file);

        for (bool user : {false, true}) {
            Start(path, user);
            const char* frame = user ? row.userFrame : row.programFrame;
            EXPECT_EQ(Written(), std::vector<std::string>{frame});
            EXPECT_EQ(Status(), std::string("Send commands:\r\n\t") + frame + " ");
            EXPECT_EQ(g_nBinLength, row.length);
            EXPECT_EQ(g_nPacketCount, row.packets);
            EXPECT_EQ(g_binBuffer.size(), image.size());
            const std::vector<uint8_t> digest(g_binDigest.begin(), g_binDigest.end());
            EXPECT_EQ(digest, DigestOf(image));
            EXPECT_EQ(host.ctl(IDC_PROGRESS_DOWNLOAD).progressHi, 1000);
            EXPECT_EQ(cs.m_nRxCount, 0u);
        }
        if (row.length == 0) {
            // Each of the 8 digest bytes is the XOR of 15 padding bytes, and an odd number of FF
            // gives FF.
            EXPECT_EQ(Hex({g_binDigest.begin(), g_binDigest.end()}), "FF FF FF FF FF FF FF FF");
        }

        // As a Program, every packet is served on request, cut from the padded image.
        SelectType(0);
        // The two starts above got no answer. Once the wait has passed, those answers count as
        // lost; otherwise the first requests below would be skipped in their place.
        cs.download.now += DOWNLOAD_ANSWER_WAIT;
        cs.download.OnStartDownload();
        port.writes.clear();
        std::vector<uint8_t> received;
        for (uint32_t n = 0; n < row.packets; ++n) {
            RequestPacket(n);
            ASSERT_EQ(port.writes.size(), n + 1);
            ASSERT_EQ(port.writes.back(), PacketOf(image, n)) << "packet " << n;
            received.insert(received.end(), port.writes.back().begin(),
                            port.writes.back().end() - 1);
        }
        EXPECT_EQ(received, image);
        if (row.length == 0) {
            std::vector<uint8_t> only(120, 0xFF);
            only.push_back(0x00);
            EXPECT_EQ(port.writes.back(), only);
        }
    }
}

TEST_F(DownloadTest, ProgressBarPositions) {
    struct Case {
        size_t length;
        std::map<uint32_t, int> positions;  // packet -> bar after serving it
    };
    // The positions fit n * 1000 / (length / 121) in whole numbers, held at 1000. For 12000 bytes
    // the divisor is 99: packet 30 gives 30000 / 99 = 303, and packet 100 gives 1010, cut to 1000.
    const Case cases[] = {
        {12000, {{10, 101}, {30, 303}, {50, 505}, {70, 707}, {90, 909}, {100, 1000}}},
        {240, {{2, 1000}}},
        // Packet 10 of 1,201 bytes: 10 * 1000 / 9 is past the end of the bar; it stops there.
        {1201, {{10, 1000}}},
        // Under 121 bytes: no packet ever moves the bar by the 121-byte rule.
        {100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Start(WriteFile("p.bin", Pattern(c.length)), false);
        // -1 is not a real position, so any other value after a request means that serving it
        // moved the bar.
        host.SetProgressPos(IDC_PROGRESS_DOWNLOAD, -1);
        std::map<uint32_t, int> seen;
        for (uint32_t n = 0; n < g_nPacketCount; ++n) {
            RequestPacket(n);
            if (Bar() != -1)
                seen[n] = Bar();
            host.SetProgressPos(IDC_PROGRESS_DOWNLOAD, -1);
            // The return text is checked at packets 10, 30, 50 and so on, as long as the packet
            // starts inside the file and not in its padding.
            if (n % 20 == 10 && 120 * n < c.length) {
                EXPECT_EQ(Return(), "Package " + std::to_string(n) + "...done!");
                EXPECT_EQ(host.logShown[IDC_EDIT_RETURN], Return());
            }
        }
        EXPECT_EQ(seen, c.positions);
        // Completion also settles the answer owed for the last packet, so the next case can start
        // without a clock to move.
        Request(0x80, 0x00);
        EXPECT_EQ(Bar(), 0);
    }
}

TEST_F(DownloadTest, CompletionAsksForVerify) {
    Start(WriteFile("a.bin", Pattern(12000)), false);
    for (uint32_t n = 0; n < 101; ++n) RequestPacket(n);
    host.ctl(IDC_BTN_START_DOWNLOAD).enabled = false;
    port.writes.clear();
    // The verify frame holds the packet count 101 as 00 65 and then this page's low byte 34; its
    // checksum is E1 ^ 65 ^ 34 = B0.
    cs.m_nAddressPage = 0x1234;
    Request(0x80, 0x00);
    EXPECT_EQ(Status(),
              "Send commands:\r\n\tF5 57 00 00 2F 58 20 F5 "
              "\r\n 程序升级完成 \r\nVerify bin file...\r\n"
              "Send commands:\r\n\tF5 E1 00 65 34 00 B0 F5 ");
    EXPECT_EQ(Return(), "Package 101...done!\r\n");
    EXPECT_EQ(Written(), std::vector<std::string>{"F5 E1 00 65 34 00 B0 F5"});
    EXPECT_TRUE(host.IsWindowEnabled(IDC_BTN_START_DOWNLOAD));
    EXPECT_EQ(cs.m_nRxCount, 0u);
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
}

TEST_F(DownloadTest, UserFileSendsTheAddressFrameFirst) {
    const auto file = Pattern(250);
    const auto image = Padded(file);
    Start(WriteFile("u.bin", file), true, "0x08004000");
    EXPECT_EQ(Written(), std::vector<std::string>{"F5 57 80 00 01 68 BE F5"});
    EXPECT_EQ(cs.m_nAddress, 0x08004000u);
    // 0x08004000 >> 10: the page is the address in units of 1024 bytes.
    EXPECT_EQ(cs.m_nAddressPage, 0x20010u);

    // The acceptance of the start frame is answered with the address frame, whatever it names.
    host.SetProgressPos(IDC_PROGRESS_DOWNLOAD, 77);
    Request(0, 2);
    // The address follows 57 with its high byte first, and the checksum is 57 ^ 08 ^ 40 = 1F.
    EXPECT_EQ(Written().back(), "F5 57 08 00 40 00 1F F5");
    EXPECT_EQ(cs.m_bAddressFrameSent, 1);
    EXPECT_EQ(Bar(), 0);
    EXPECT_EQ(cs.m_nRxCount, 0u);

    for (uint32_t n = 0; n < 3; ++n) {
        RequestPacket(n);
        EXPECT_EQ(port.writes.back(), PacketOf(image, n));
    }
    EXPECT_EQ(port.writes.size(), 5u);
    Request(0x80, 0);
    EXPECT_EQ(Written().back(), "F5 E1 00 03 10 00 F2 F5");
    EXPECT_EQ(cs.m_bAddressFrameSent, 0);
    // The module's log holds no line per packet.
    EXPECT_EQ(Status().find("Send commands:", 1), Status().find("Send commands:\r\n\tF5 E1"));
}

TEST_F(DownloadTest, ProgramDownloadNeverSendsAnAddressFrame) {
    Start(WriteFile("p.bin", Pattern(250)), false);
    // A nonzero address is set on purpose: the type decides whether an address frame goes out, not
    // m_nAddress.
    cs.m_nAddress = 0x11223344;
    RequestPacket(0);
    EXPECT_EQ(port.writes.back().size(), 121u);
    EXPECT_EQ(cs.m_bAddressFrameSent, 0);
}

// A nonzero third parameter makes the download report an error text with the packet number, send
// nothing and clear m_bAddressFrameSent. With that flag cleared, the next request gets the address
// frame again, so the transfer restarts without a new press. Codes 0x20 and 0xFF show that values
// outside the list share one text.
TEST_F(DownloadTest, ErrorRepliesReportAndStop) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0x10, "\r\n 程序格式错误 \r\n"},   {0x11, "\r\n 数据校验出错 \r\n"},
        {0x12, "\r\n 程序长度超长 \r\n"},   {0x13, "\r\n 地址格式错误 \r\n"},
        {0x14, "\r\n 数据包长度不对 \r\n"}, {0x15, "\r\n 编程出错 \r\n"},
        {0x20, "\r\n 未知错误 \r\n"},       {0xFF, "\r\n 未知错误 \r\n"},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Start(WriteFile("e.bin", Pattern(250)), true, "0x1000");
        if (!first) {
            // The answer to the last address frame of the case before belongs to that
            // transfer: it is not served.
            port.writes.clear();
            Request(0, 7);
            EXPECT_TRUE(port.writes.empty());
        }
        first = false;
        Request(0, 0);  // address frame
        ASSERT_EQ(cs.m_bAddressFrameSent, 1);
        host.SetProgressPos(IDC_PROGRESS_DOWNLOAD, 333);
        cs.m_strStatus.clear();
        port.writes.clear();
        Request(0, 5, c.code);
        EXPECT_EQ(Status(), std::string(c.text) + "\r\n 数据包号码: 5\r\n");
        EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
        EXPECT_TRUE(port.writes.empty());
        EXPECT_EQ(cs.m_bAddressFrameSent, 0);
        EXPECT_EQ(cs.m_nRxCount, 0u);
        EXPECT_EQ(Bar(), 333);
        // The module asks again: the transfer starts over from the address frame.
        Request(0, 0);
        EXPECT_EQ(Written(), std::vector<std::string>{"F5 57 00 00 10 00 47 F5"});
    }
    // P1 is the high byte of the packet number, so 0x12 and 0x34 are reported as 0x1234 = 4660.
    Request(0x12, 0x34, 0x11);
    EXPECT_NE(Status().find("\r\n 数据包号码: 4660\r\n"), std::string::npos);
}

TEST_F(DownloadTest, RequestsBeyondTheImageAreNotServed) {
    // Before any Start Download there is no image.
    cs.m_nBinType = 0;
    RequestPacket(0);
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(cs.m_nRxCount, 0u);

    Start(WriteFile("r.bin", Pattern(250)), false);
    port.writes.clear();
    // 250 bytes make packets 0 to 2, so 3 is the first number past the end, and 0x7FFF is the
    // largest whose P1 lacks the top bit. Such replies are still taken out of the receive buffer
    // and do not end the transfer: packet 2 is served afterwards.
    for (unsigned n : {3u, 4u, 0x7FFFu, 0xFFu}) {
        RequestPacket(n);
        EXPECT_TRUE(port.writes.empty()) << n;
        EXPECT_EQ(cs.m_nRxCount, 0u);
    }
    RequestPacket(2);
    EXPECT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(Status().find("Verify"), std::string::npos);
}

TEST_F(DownloadTest, ImagesOfMoreThan32768PacketsCompleteOnTheirHighRequests) {
    // 3,933,000 bytes: 32,775 whole packets and one of padding.
    const auto file = Pattern(3933000, 3);
    Start(WriteFile("big.bin", file), false);
    // 32776 is 0x8008, so the last eight packets have numbers whose P1 is 0x80, the value that
    // also marks completion.
    ASSERT_EQ(g_nPacketCount, 32776u);
    const auto image = Padded(file);
    port.writes.clear();

    RequestPacket(0x7FFF);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes.back(), PacketOf(image, 0x7FFF));
    EXPECT_EQ(Status().find("程序升级完成"), std::string::npos);

    // A request with P1 = 0x80 is served and then ends the transfer.
    RequestPacket(0x8003);
    // Packet 0x7FFF, packet 0x8003 and the verify frame: the requested packet goes out before the
    // completion is handled.
    ASSERT_EQ(port.writes.size(), 3u);
    EXPECT_EQ(port.writes[1], PacketOf(image, 0x8003));
    EXPECT_EQ(Hex(port.writes[2]), "F5 E1 80 08 00 00 69 F5");
    EXPECT_NE(Status().find("\r\n 程序升级完成 \r\n"), std::string::npos);
    EXPECT_EQ(Return(), "Package 32776...done!\r\n");
}

TEST_F(DownloadTest, StartingAgainMidwayStartsOver) {
    const auto first = Pattern(1000, 1);
    Start(WriteFile("one.bin", first), true, "0x2000");
    Request(0, 0);
    RequestPacket(0);
    RequestPacket(1);
    ASSERT_EQ(cs.m_bAddressFrameSent, 1);

    // Half a reply is waiting when the operator presses Start Download with another file.
    Feed(Bytes("F5 57 00"));
    ASSERT_EQ(cs.m_nRxCount, 3u);
    const auto second = Pattern(250, 9);
    const auto image = Padded(second);
    Start(WriteFile("two.bin", second), true, "0x4000");
    EXPECT_EQ(Written(), std::vector<std::string>{"F5 57 80 00 01 68 BE F5"});
    EXPECT_EQ(Status(), "Send commands:\r\n\tF5 57 80 00 01 68 BE F5 ");
    // The three waiting bytes must be dropped, or the next reply would be joined onto them and
    // misread.
    EXPECT_EQ(cs.m_nRxCount, 0u);
    EXPECT_EQ(cs.m_bAddressFrameSent, 0);
    EXPECT_EQ(g_nPacketCount, 3u);
    EXPECT_EQ(std::vector<uint8_t>(g_binDigest.begin(), g_binDigest.end()), DigestOf(image));
    for (size_t i = 0; i < RX_CLEAR_SPAN; ++i) ASSERT_EQ(g_rxBuffer[i], 0) << i;

    // The half reply stood for the answer owed after packet 1. With it dropped, this reply is
    // taken as the new start frame's, unlike a restart where no byte of the old answer had come
    // and one whole reply is skipped.
    Request(0, 0);
    EXPECT_EQ(Written().back(), "F5 57 00 00 40 00 17 F5");
    RequestPacket(0);
    EXPECT_EQ(port.writes.back(), PacketOf(image, 0));
}

// Accepted text is 0x or 0X followed by hex digits or nothing; another character among the first
// 19 refuses it. The value keeps the last 8 digits read, so 0x123456789 gives 0x23456789. In
// badTail the z characters begin at the 20th position and so do no harm.
TEST_F(DownloadTest, AddressTexts) {
    struct Case {
        std::string text;
        bool accepted;
        uint32_t value;
    };
    const std::string forty = "0x0123456789ABCDEF0123456789abcdef012345";
    const std::string badTail = "0x00000000000000012" + std::string(21, 'z');
    ASSERT_EQ(forty.size(), 40u);
    ASSERT_EQ(badTail.size(), 40u);
    const Case cases[] = {
        {"0x08004000", true, 0x08004000},
        {"0X1f", true, 31},
        {"0x", true, 0},
        {"0x123456789", true, 0x23456789},
        {forty, true, 0x9ABCDEF0},  // only "0x0123456789ABCDEF0" counts
        {badTail, true, 0x12},      // what lies past the 19th character is never read
        {"1234", false, 0},
        {"0x12G4", false, 0},
        {"x12", false, 0},
        {"0", false, 0},
        {"", false, 0},
        {"0x12 ", false, 0},
        {"0x1\xC3\xA9", false, 0},
    };
    const std::string path = WriteFile("a.bin", Pattern(250));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Marker values: a refused text must leave both as they are, and an accepted one must
        // replace both.
        cs.m_nAddress = 0xDEADBEEF;
        cs.m_nAddressPage = 0xCAFE;
        Start(path, true, c.text);
        if (c.accepted) {
            EXPECT_TRUE(host.boxes.empty());
            EXPECT_EQ(cs.m_nAddress, c.value);
            EXPECT_EQ(cs.m_nAddressPage, c.value >> 10);
            EXPECT_EQ(Written(), std::vector<std::string>{"F5 57 80 00 01 68 BE F5"});
        } else {
            EXPECT_EQ(BoxTexts(),
                      std::vector<std::string>{"Please input address like format:0xABcd1234..."});
            EXPECT_EQ(host.boxes[0].caption, kAppName);
            EXPECT_TRUE(port.writes.empty());
            EXPECT_EQ(Status(), "");
            EXPECT_EQ(cs.m_nAddress, 0xDEADBEEFu);
            EXPECT_EQ(cs.m_nAddressPage, 0xCAFEu);
        }
    }
}

// A program download leaves m_nAddressPage as it was: first 0, then 0x7F from the user file start
// (0x1FC00 >> 10). The verify frame carries it, with the checksum E1 ^ 03 ^ 7F = 9D.
TEST_F(PressedAgainTest, ProgramVerifyCarriesTheLastUserFilePage) {
    EXPECT_EQ(cs.m_nAddressPage, 0u);
    const std::string path = WriteFile("a.bin", Pattern(250));
    Start(path, false);
    Request(0x80, 0);
    EXPECT_EQ(Written().back(), "F5 E1 00 03 00 00 E2 F5");

    Start(path, true, "0x0001FC00");  // page 0x7F
    // The user file start was never answered; with the wait over, the completion below is not
    // taken for that answer.
    cs.download.now += DOWNLOAD_ANSWER_WAIT;
    Start(path, false);
    Request(0x80, 0);
    EXPECT_EQ(Written().back(), "F5 E1 00 03 7F 00 9D F5");
}

}  // namespace
}  // namespace k4::test

namespace k4::test {
namespace {

TEST_F(DownloadTest, AnswerOwedByTheOldTransferIsNotServedAfterARestart) {
    Start(WriteFile("old.bin", Pattern(1000, 1)), false);
    RequestPacket(0);
    RequestPacket(1);  // the module now owes the request after packet 1
    // 480 bytes make 5 packets, so number 2 exists in both images: a late request for it cannot be
    // told by its range and has to be recognised as the answer still owed.
    const auto second = Pattern(480, 4);
    Start(WriteFile("new.bin", second), false);
    ASSERT_EQ(Written().back(), "F5 57 00 00 02 58 0D F5");
    port.writes.clear();

    RequestPacket(2);  // asks for the old image's packet 2: not served from the new one
    EXPECT_TRUE(port.writes.empty());
    RequestPacket(0);  // the new start frame's acceptance
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes.back(), PacketOf(Padded(second), 0));
    RequestPacket(2);
    EXPECT_EQ(port.writes.back(), PacketOf(Padded(second), 2));
}

}  // namespace
}  // namespace k4::test
