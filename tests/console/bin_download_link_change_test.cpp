// Answers owed when the transfer starts over: the module's answer owed on a link that was
// closed, or owed for too long, is not waited for, so the new transfer's first request is
// served; answers still on their way belong to the transfers given up and are not served.
#include "tests/console/bin_download_fixture.h"

namespace k4::test {
namespace {

TEST_F(DownloadTest, AnswerOwedOnAClosedLinkIsNotWaitedFor) {
    const auto file = Pattern(480, 4);
    const std::string path = WriteFile("f.bin", file);
    Start(path, false);
    RequestPacket(0);
    RequestPacket(1);             // the module owes the request after packet 1; then the line dies
    cs.download.OnLinkChanged();  // closed and opened again
    Start(path, false);
    ASSERT_EQ(Written(), std::vector<std::string>{"F5 57 00 00 02 58 0D F5"});
    port.writes.clear();

    for (unsigned n = 0; n < 5; ++n) {
        RequestPacket(n);
        ASSERT_EQ(port.writes.size(), 1u) << n;
        EXPECT_EQ(port.writes[0].size(), DOWNLOAD_PACKET_SIZE);
        if (n < 4) {
            EXPECT_TRUE(std::equal(file.begin() + n * 120, file.begin() + n * 120 + 120,
                                   port.writes[0].begin()));
        }
        port.writes.clear();
    }
}

using OwedAnswerTest = DownloadTestT<ClockedDownload>;

TEST_F(OwedAnswerTest, AnAnswerOwedTooLongIsTakenAsLost) {
    using std::chrono::milliseconds;
    const struct {
        milliseconds since;  // from the last packet written to Start Download
        bool waitedFor;
    } cases[] = {{milliseconds(0), true},
                 {DOWNLOAD_ANSWER_WAIT - milliseconds(1), true},
                 {DOWNLOAD_ANSWER_WAIT, false},
                 {milliseconds(60000), false}};
    const auto file = Pattern(480, 5);
    const std::string path = WriteFile("t.bin", file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since.count());
        Start(path, false);
        RequestPacket(0);
        RequestPacket(1);  // the answer after packet 1 is owed from now on
        cs.download.now += c.since;
        Start(path, false);
        port.writes.clear();
        if (c.waitedFor) {
            RequestPacket(2);  // the old transfer's answer: not served
            EXPECT_TRUE(port.writes.empty());
        }
        RequestPacket(0);  // the new transfer's first request
        ASSERT_EQ(port.writes.size(), 1u);
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + 120, port.writes[0].begin()));
        port.writes.clear();
    }
}

// Start Download pressed several times before the old transfer's answer came: that answer and
// the acceptances of the start frames given up are not served; the last start frame's is.
TEST_F(OwedAnswerTest, PressingAgainBeforeTheOldAnswerCameStartsCleanly) {
    const auto first = Pattern(1000, 1);
    const auto second = Pattern(480, 4);
    const std::string firstPath = WriteFile("old.bin", first);
    const std::string secondPath = WriteFile("new.bin", second);
    const auto image = Padded(second);
    for (int presses : {1, 2, 3, 5}) {
        SCOPED_TRACE(presses);
        Start(firstPath, false);
        RequestPacket(0);
        RequestPacket(1);  // the module owes the request after packet 1
        cs.download.now += std::chrono::milliseconds(10);
        for (int i = 0; i < presses; ++i) Start(secondPath, false);
        ASSERT_EQ(Written(), std::vector<std::string>{"F5 57 00 00 02 58 0D F5"});
        port.writes.clear();

        RequestPacket(2);  // the old transfer's answer, asking for its packet 2
        EXPECT_TRUE(port.writes.empty());
        for (int i = 1; i < presses; ++i) {
            RequestPacket(0);  // a start frame given up, accepted
            EXPECT_TRUE(port.writes.empty()) << i;
        }
        RequestPacket(0);  // the last start frame's acceptance
        ASSERT_EQ(port.writes.size(), 1u);
        EXPECT_EQ(port.writes.back(), PacketOf(image, 0));
        RequestPacket(1);
        EXPECT_EQ(port.writes.back(), PacketOf(image, 1));
        EXPECT_EQ(Status().find("Skipped"), std::string::npos) << Status();
        // The next round starts once the answer owed now is taken as lost.
        cs.download.now += DOWNLOAD_ANSWER_WAIT;
    }
}

// The port's monitor took none of the start frames before the next press (it was handing the
// old answer over): each replaced the one before in the write slot and only the last went out,
// so only the old answer is skipped. A start frame that replaced the packet just served: that
// packet never went out, and the next answer is the new start frame's.
TEST_F(OwedAnswerTest, WritesReplacedInTheSlotOweNoAnswer) {
    const auto first = Pattern(1000, 1);
    const auto second = Pattern(480, 4);
    const std::string firstPath = WriteFile("old.bin", first);
    const std::string secondPath = WriteFile("new.bin", second);
    const auto image = Padded(second);
    Start(firstPath, false);
    RequestPacket(0);
    RequestPacket(1);
    port.holdWrites = true;
    port.pending = false;  // packet 1 went out
    for (int i = 0; i < 3; ++i) Start(secondPath, false);
    port.holdWrites = false;
    port.writes.clear();
    RequestPacket(2);
    EXPECT_TRUE(port.writes.empty());
    RequestPacket(0);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes.back(), PacketOf(image, 0));

    port.holdWrites = true;
    RequestPacket(1);  // packet 1 stays in the slot
    Start(secondPath, false);
    port.holdWrites = false;
    port.pending = false;
    port.writes.clear();
    RequestPacket(0);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes.back(), PacketOf(image, 0));
}

// An old transfer's answer that refuses a packet is skipped, and said.
TEST_F(OwedAnswerTest, ASkippedRefusalIsSaid) {
    const auto file = Pattern(480, 6);
    const std::string path = WriteFile("r.bin", file);
    Start(path, false);
    RequestPacket(0);
    RequestPacket(1);
    Start(path, false);
    port.writes.clear();
    Request(0, 2, RESULT_BAD_CHECKSUM);
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(Status(),
              "Send commands:\r\n\tF5 57 00 00 02 58 0D F5 "
              "\r\nSkipped an answer to the download started over:\r\n 数据校验出错 \r\n "
              "数据包号码: 2\r\n");
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
    RequestPacket(0);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes.back(), PacketOf(Padded(file), 0));
}

// After a transfer of more than 32,768 packets ends on a request whose number carries the
// completion mark (its packet is served), nothing is owed any more: a new Start Download's first
// request is served.
TEST_F(OwedAnswerTest, NothingIsOwedAfterTheCompletionOfALongTransfer) {
    const auto big = Pattern(3933000, 3);  // 32,776 packets
    const auto small = Pattern(250, 8);
    Start(WriteFile("big.bin", big), false);
    RequestPacket(0x7FFF);
    RequestPacket(0x8003);
    ASSERT_NE(Status().find("程序升级完成"), std::string::npos);
    Start(WriteFile("small.bin", small), false);
    port.writes.clear();
    RequestPacket(0);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes.back(), PacketOf(Padded(small), 0));
}

}  // namespace
}  // namespace k4::test
