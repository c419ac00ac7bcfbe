// Answers that never come: the module's answer owed on a link that was closed, or owed for too
// long, is not waited for when the transfer starts over, so the new transfer's first request
// is served.
#include <chrono>

#include "tests/download/download_fixture.h"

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

class ClockedDownload : public BinDownload {
  public:
    using BinDownload::BinDownload;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

  protected:
    std::chrono::steady_clock::time_point Now() const override { return now; }
};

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

}  // namespace
}  // namespace k4::test
