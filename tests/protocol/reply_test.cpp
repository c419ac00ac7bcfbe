// Frame builders, the reply header reader, reply lengths and the result names.
#include "protocol/reply.h"

#include <gtest/gtest.h>

#include "protocol/command_frames.h"
#include "protocol/reply_meaning.h"
#include "protocol/vocabulary.h"

namespace k4::test {
namespace {

// The check byte is the XOR of code, P1, P2 and P3, so the frame for user 300 (0x012C) carries 0B
// ^ 01 ^ 2C = 26.
TEST(CommandFramesTest, WorkedFrames) {
    struct Case {
        CommandFrame built;
        CommandFrame expected;
    };
    // Arguments wider than their field keep only their low bits: -5 becomes FF FB in P1:P2, and
    // the 0x20010 given to VerifyDownloadFrame leaves 0x10 in P3.
    const Case cases[] = {
        {UserCountFrame(), {0xF5, 0x09, 0x00, 0x00, 0x00, 0x00, 0x09, 0xF5}},
        {DeleteAllFrame(), {0xF5, 0x05, 0x00, 0x00, 0x01, 0x00, 0x04, 0xF5}},
        {DeleteUserFrame(1), {0xF5, 0x04, 0x00, 0x01, 0x00, 0x00, 0x05, 0xF5}},
        {MatchOneFrame(300), {0xF5, 0x0B, 0x01, 0x2C, 0x00, 0x00, 0x26, 0xF5}},
        {EnrollStartFrame(CMD_ENROLL_SECOND, 300, 2),
         {0xF5, 0x02, 0x01, 0x2C, 0x02, 0x00, 0x2D, 0xF5}},
        {EnrollStartFrame(CMD_ENROLL_FIRST, static_cast<uint32_t>(-5), 1),
         {0xF5, 0x01, 0xFF, 0xFB, 0x01, 0x00, 0x04, 0xF5}},
        {SetBaudFrame(4, true), {0xF5, 0x21, 0x00, 0x04, 0x01, 0x00, 0x24, 0xF5}},
        {LedFrame(3, 6, 100), {0xF5, 0xC3, 0x03, 0x06, 0x64, 0x00, 0xA2, 0xF5}},
        {CalibrateFrame(), {0xF5, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0xF5}},
        {VerifyDownloadFrame(3, 0x20010), {0xF5, 0xE1, 0x00, 0x03, 0x10, 0x00, 0xF2, 0xF5}},
        {EnrollParamFrame({0, 3, 20}), {0xF5, 0x3F, 0x00, 0x03, 0x14, 0x00, 0x28, 0xF5}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(ReplyTest, HeaderCheckAndTrailerLengths) {
    // 26 ^ 04 = 22 is the check byte, and the 0x77 in byte 5 must not change it.
    const uint8_t good[] = {0xF5, 0x26, 0x00, 0x04, 0x00, 0x77, 0x22, 0xF5};
    ASSERT_TRUE(ParseReplyHeader(good));
    // Right only if byte 5 were covered.
    const uint8_t wrong[] = {0xF5, 0x26, 0x00, 0x04, 0x00, 0x01, 0x23, 0xF5};
    EXPECT_FALSE(ParseReplyHeader(wrong));

    // The trailer is what follows the 8 header bytes. Zero means the header is the entire reply,
    // while nullopt means its end can't be told from the header, so callers must keep the two
    // apart.
    struct Case {
        ReplyHeader h;
        std::optional<uint32_t> trailer;
    };
    // Version text of 4 bytes gives 4 + 3 = 7, and even an empty feature packet has its 3 framing
    // bytes. Image sides are P1 * 4 and P2 * 4, so 40 and 40 give 160 * 160 + 3 = 25603.
    const Case cases[] = {
        {{CMD_READ_VERSION, 0, 4, 9}, 7},      // P3 not examined
        {{CMD_READ_FEATURE, 0, 0, 0}, 3},      // empty packet
        {{CMD_READ_FEATURE, 0, 9, 1}, 0},      // failed at the header
        {{CMD_FEATURE_RECORD, 0, 3, 0}, 3},    // P1:P2 counts the whole packet
        {{CMD_READ_IMAGE, 40, 40, 0}, 25603},  // 160 x 160
        {{CMD_READ_IMAGE, 40, 40, 8}, 0},
        {{CMD_VERIFY_DOWNLOAD, 0, 8, 0}, 11},
        {{CMD_READ_USER_FEATURE, 0, 1, 0}, std::nullopt},
        {{CMD_READ_USER_FEATURE, 0, 1, 1}, 0},
        {{CMD_USER_COUNT, 1, 0x2C, 0}, 0},
        {{CMD_SET_LED, 3, 6, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplyTrailerLength(c.h), c.trailer) << int(c.h.code);
}

// The mode is found inside a longer text, and a text that names no mode falls back to 1C3R.
TEST(ReplyTest, ModeFromVersionTextAndResultNames) {
    EXPECT_EQ(RegModeFromVersionText("V1 MOFN 2C2R"), ENROLL_MODE_2C2R);
    EXPECT_EQ(RegModeFromVersionText("V1 3C3R"), ENROLL_MODE_3C3R);
    EXPECT_EQ(RegModeFromVersionText("nothing"), ENROLL_MODE_1C3R);
    EXPECT_STREQ(ResultName(RESULT_NO_USER, ResultFamily::Command), "RESULT_NO_USER");
    EXPECT_STREQ(ResultName(RESULT_BAD_CHECKSUM, ResultFamily::Download), "RESULT_BAD_CHECKSUM");
    // A code without a name gives an empty string and not null, so the result can be printed
    // directly.
    EXPECT_STREQ(ResultName(0x20, ResultFamily::Download), "");
    EXPECT_STREQ(ResultMeaning(0x20, ResultFamily::Download), "unknown error");
}

}  // namespace
}  // namespace k4::test
