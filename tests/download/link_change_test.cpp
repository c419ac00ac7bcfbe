// A transfer cut off with the link: the answer the module owed on the old link never comes, so
// the next Start Download serves the new module's first request.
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

}  // namespace
}  // namespace k4::test
