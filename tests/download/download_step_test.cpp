// The rule that drives a download: what follows each reply 0x57 of the module.
#include "download/download_step.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "download/bin_image.h"
#include "protocol/frame.h"

namespace k4::test {
namespace {

// Checks the step chosen after a reply, first one reply at a time, then over a whole transfer. The
// step depends on the reply, the packet count and whether an address is still owed; the caller
// keeps that last state and clears it once the address is sent.
TEST(DownloadStepTest, StepAfterEachReply) {
    struct Case {
        const char* name;
        // p1 and p2 form the packet number, high byte first, and p3 is the result code.
        uint8_t p1, p2, p3;
        uint32_t packetCount;
        bool addressPending;
        bool refused;
        bool sendAddress;
        // Empty means no packet is sent, which must stay distinct from packet 0.
        std::optional<uint32_t> packet;
        bool complete;
    };
    // A refusal outranks both the complete mark and a pending address. The mark is also the top
    // bit of the packet number, so 0x80 0x05 reads as 0x8005 (32773): with 40000 packets it is
    // served and ends the transfer, while with 0x8005 packets the last number is 0x8004 and
    // nothing is served.
    const Case cases[] = {
        {"refused: bad checksum", 0x00, 0x03, RESULT_BAD_CHECKSUM, 10, false, true, false,
         std::nullopt, false},
        {"refused: program failed, with the complete mark", COMPLETE_MARK, 0x00,
         RESULT_PROGRAM_FAILED, 10, false, true, false, std::nullopt, false},
        {"refused before the address of a user file", 0x00, 0x00, RESULT_BAD_ADDRESS, 10, true,
         true, false, std::nullopt, false},
        {"a user file: its address first", 0x00, 0x00, RESULT_OK, 10, true, false, true,
         std::nullopt, false},
        {"the first packet", 0x00, 0x00, RESULT_OK, 10, false, false, false, 0u, false},
        {"the last packet", 0x00, 0x09, RESULT_OK, 10, false, false, false, 9u, false},
        {"a packet past the image is not served", 0x00, 0x0A, RESULT_OK, 10, false, false, false,
         std::nullopt, false},
        {"P1 is the high byte", 0x01, 0x02, RESULT_OK, 300, false, false, false, 258u, false},
        {"complete", COMPLETE_MARK, 0x00, RESULT_OK, 10, false, false, false, std::nullopt, true},
        {"the highest packet without the mark", 0x7F, 0xFF, RESULT_OK, 40000, false, false, false,
         0x7FFFu, false},
        {"a large image: a packet with the mark is served, and the transfer ends", COMPLETE_MARK,
         0x05, RESULT_OK, 40000, false, false, false, 0x8005u, true},
        {"a large image: the mark names the packet count itself", COMPLETE_MARK, 0x05, RESULT_OK,
         0x8005, false, false, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadStep step = NextDownloadStep(
            ReplyHeader{CMD_DOWNLOAD_START, c.p1, c.p2, c.p3}, c.packetCount, c.addressPending);
        // All four fields are compared in each row, so a step that does something extra fails too.
        EXPECT_EQ(step.refused, c.refused);
        EXPECT_EQ(step.sendAddress, c.sendAddress);
        EXPECT_EQ(step.packet, c.packet);
        EXPECT_EQ(step.complete, c.complete);
    }
}

TEST(DownloadStepTest, ATransferPlayedReplyByReply) {
    // Three packets of a user file: the address, packets 0 to 2, then the complete mark.
    const uint32_t packets = 3;
    bool addressPending = true;
    std::vector<uint32_t> served;
    int addresses = 0;
    bool complete = false;
    // The first two replies are identical: only the pending address makes one ask for the address
    // and the other for packet 0.
    const ReplyHeader replies[] = {
        {CMD_DOWNLOAD_START, 0, 0, 0},
        {CMD_DOWNLOAD_START, 0, 0, 0},
        {CMD_DOWNLOAD_START, 0, 1, 0},
        {CMD_DOWNLOAD_START, 0, 2, 0},
        {CMD_DOWNLOAD_START, COMPLETE_MARK, 0, 0},
    };
    for (const ReplyHeader& r : replies) {
        // Looks at the previous reply's outcome, so a mark seen too early fails here.
        ASSERT_FALSE(complete) << "a reply after the transfer ended";
        const DownloadStep step = NextDownloadStep(r, packets, addressPending);
        ASSERT_FALSE(step.refused);
        if (step.sendAddress) {
            ++addresses;
            // Left set, the next reply would ask for the address again and packet 0 would not be
            // served.
            addressPending = false;
        }
        if (step.packet)
            served.push_back(*step.packet);
        complete = step.complete;
    }
    EXPECT_EQ(addresses, 1);
    // Compares order as well as content, so a skipped or repeated packet fails.
    EXPECT_EQ(served, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(complete);
}

}  // namespace
}  // namespace k4::test
