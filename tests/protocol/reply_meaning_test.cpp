// What each reply code's header means: its verdict, its value and the family of its result code.
#include "protocol/reply_meaning.h"

#include <gtest/gtest.h>

#include "protocol/frame.h"

namespace k4::test {
namespace {

const char* VerdictName(Verdict v) {
    switch (v) {
        case Verdict::Ok:
            return "Ok";
        case Verdict::Refused:
            return "Refused";
        case Verdict::TimedOut:
            return "TimedOut";
        case Verdict::NoMatch:
            return "NoMatch";
        case Verdict::NoUser:
            return "NoUser";
        case Verdict::NotSupported:
            return "NotSupported";
        case Verdict::Unknown:
            return "Unknown";
    }
    return "?";
}

TEST(ReplyMeaningTest, VerdictValueAndFamilyOfEachReplyCode) {
    using V = Verdict;
    constexpr ResultFamily C = ResultFamily::Command;
    constexpr ResultFamily D = ResultFamily::Download;
    struct Case {
        uint8_t code, p1, p2, p3;
        Verdict verdict;
        unsigned value;
        ResultFamily family = ResultFamily::Command;
    };
    const Case cases[] = {
        // P3 0 succeeds and any other P3 is the refusal.
        {CMD_ENROLL_FIRST, 0x00, 0x01, RESULT_OK, V::Ok, 1, C},
        {CMD_ENROLL_FIRST, 0x00, 0x01, RESULT_USER_EXISTS, V::Refused, 1, C},
        {CMD_ENROLL_SECOND, 0x00, 0x00, RESULT_LIFT_FINGER, V::Refused, 0, C},
        {CMD_ENROLL_THIRD, 0x00, 0x00, RESULT_OK, V::Ok, 0, C},
        {CMD_ENROLL_THIRD, 0x00, 0x00, RESULT_TIMEOUT, V::Refused, 0, C},
        {CMD_DELETE_USER, 0x00, 0x09, RESULT_NO_USER, V::Refused, 9, C},
        {CMD_DELETE_ALL, 0x00, 0x00, RESULT_OK, V::Ok, 0, C},
        {CMD_RESET, 0x00, 0x00, RESULT_FAILED, V::Refused, 0, C},
        {CMD_USER_COUNT, 0x01, 0x2C, RESULT_OK, V::Ok, 300, C},
        {CMD_USER_COUNT, 0x01, 0x2C, RESULT_FAILED, V::Refused, 300, C},
        {CMD_SET_BAUD, 0x00, 0x04, RESULT_FAILED, V::Refused, 4, C},
        {CMD_CALIBRATE, 0x00, 0x00, 0xFF, V::Refused, 0, C},
        {CMD_MODULE_RESET, 0x00, 0x00, RESULT_OK, V::Ok, 0, C},
        // The role query: P3 is the role, or "no such user".
        {CMD_USER_ROLE, 0x00, 0x03, 2, V::Ok, 3, C},
        {CMD_USER_ROLE, 0x00, 0x03, 1, V::Ok, 3, C},  // role 1, not RESULT_FAILED
        {CMD_USER_ROLE, 0x00, 0x03, RESULT_NO_USER, V::NoUser, 3, C},
        // 1:1: a failed comparison is no match, a missing finger a time-out, no such user and
        // other codes refusals.
        {CMD_MATCH_ONE, 0x00, 0x02, RESULT_OK, V::Ok, 2, C},
        {CMD_MATCH_ONE, 0x00, 0x02, RESULT_FAILED, V::NoMatch, 2, C},
        {CMD_MATCH_ONE, 0x00, 0x02, RESULT_TIMEOUT, V::TimedOut, 2, C},
        {CMD_MATCH_ONE, 0x00, 0x02, RESULT_NO_USER, V::Refused, 2, C},
        {CMD_MATCH_ONE, 0x00, 0x02, 0x12, V::Refused, 2, C},
        // 1:N: the matched user; with none, P3 tells a missing finger from no match.
        {CMD_MATCH_ANY, 0x00, 0x00, RESULT_TIMEOUT, V::TimedOut, 0, C},
        {CMD_MATCH_ANY, 0x00, 0x00, RESULT_OK, V::NoMatch, 0, C},
        {CMD_MATCH_ANY, 0x00, 0x00, RESULT_FAILED, V::NoMatch, 0, C},
        {CMD_MATCH_ANY, 0x00, 0x03, RESULT_OK, V::Ok, 3, C},
        {CMD_MATCH_ANY, 0x00, 0x03, RESULT_TIMEOUT, V::Ok, 3, C},  // P3 of a hit is its role
        {CMD_MATCH_ANY, 0x01, 0x00, 2, V::Ok, 256, C},
        // Feature match and compare: a refusal is no match.
        {CMD_FEATURE_MATCH, 0x00, 0x00, RESULT_OK, V::Ok, 0, C},
        {CMD_FEATURE_MATCH, 0x00, 0x00, RESULT_FAILED, V::NoMatch, 0, C},
        {CMD_FEATURE_COMPARE, 0x00, 0x00, RESULT_OK, V::Ok, 0, C},
        {CMD_FEATURE_COMPARE, 0x00, 0x00, RESULT_FAILED, V::NoMatch, 0, C},
        // Feature search: the user found, 0 for none.
        {CMD_FEATURE_SEARCH, 0x00, 0x07, RESULT_OK, V::Ok, 7, C},
        {CMD_FEATURE_SEARCH, 0x00, 0x00, RESULT_OK, V::NoMatch, 0, C},
        // Commands a module may not know.
        {CMD_SET_ENROLL_PARAM, 0x00, 0x00, RESULT_OK, V::Ok, 0, C},
        {CMD_SET_ENROLL_PARAM, 0x00, 0x00, RESULT_FAILED, V::NotSupported, 0, C},
        {CMD_VERIFY_DOWNLOAD, 0x00, 0x08, RESULT_OK, V::Ok, 8, C},
        {CMD_VERIFY_DOWNLOAD, 0x00, 0x00, RESULT_FAILED, V::NotSupported, 0, C},
        // Data replies that wait for a finger.
        {CMD_READ_FEATURE, 0x01, 0x9A, RESULT_OK, V::Ok, 410, C},
        {CMD_READ_FEATURE, 0x00, 0x00, RESULT_TIMEOUT, V::TimedOut, 0, C},
        {CMD_READ_FEATURE, 0x00, 0x00, RESULT_FAILED, V::Refused, 0, C},
        {CMD_FEATURE_RECORD, 0x00, 0x20, RESULT_OK, V::Ok, 32, C},
        {CMD_FEATURE_RECORD, 0x00, 0x00, RESULT_TIMEOUT, V::TimedOut, 0, C},
        {CMD_FEATURE_RECORD, 0x00, 0x00, RESULT_NO_USER, V::Refused, 0, C},
        {CMD_READ_IMAGE, 40, 40, RESULT_OK, V::Ok, 40 * 256 + 40, C},
        {CMD_READ_IMAGE, 0x00, 0x00, RESULT_TIMEOUT, V::TimedOut, 0, C},
        {CMD_READ_IMAGE, 0x00, 0x00, RESULT_FAILED, V::Refused, 0, C},
        // The version: P3 is not read.
        {CMD_READ_VERSION, 0x00, 0x20, RESULT_OK, V::Ok, 32, C},
        {CMD_READ_VERSION, 0x00, 0x20, 0x09, V::Ok, 32, C},
        {CMD_READ_VERSION, 0x00, 0x00, RESULT_FAILED, V::Ok, 0, C},
        // A user's features: only P3 1 refuses.
        {CMD_READ_USER_FEATURE, 0x00, 0x01, RESULT_OK, V::Ok, 1, C},
        {CMD_READ_USER_FEATURE, 0x00, 0x01, RESULT_FAILED, V::Refused, 1, C},
        {CMD_READ_USER_FEATURE, 0x00, 0x01, RESULT_NO_USER, V::Ok, 1, C},
        // Download: its own result codes; the value is the packet asked for.
        {CMD_DOWNLOAD_START, 0x00, 0x05, RESULT_OK, V::Ok, 5, D},
        {CMD_DOWNLOAD_START, 0x80, 0x00, RESULT_OK, V::Ok, 0x8000, D},
        {CMD_DOWNLOAD_START, 0x00, 0x00, RESULT_BAD_CHECKSUM, V::Refused, 0, D},
        {CMD_DOWNLOAD_START, 0x00, 0x00, RESULT_PROGRAM_FAILED, V::Refused, 0, D},
        // A code without a meaning.
        {0x77, 0x01, 0x02, RESULT_OK, V::Unknown, 258, C},
        {0x77, 0x00, 0x00, RESULT_FAILED, V::Unknown, 0, C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "code 0x" << std::hex << int(c.code) << " P1 0x" << int(c.p1) << " P2 0x"
                     << int(c.p2) << " P3 0x" << int(c.p3));
        const Meaning m = MeaningOf(ReplyHeader{c.code, c.p1, c.p2, c.p3});
        EXPECT_STREQ(VerdictName(m.verdict), VerdictName(c.verdict));
        EXPECT_EQ(m.Ok(), c.verdict == Verdict::Ok);
        EXPECT_EQ(m.value, c.value);
        EXPECT_EQ(m.result, c.p3);
        EXPECT_EQ(m.family, c.family);
    }
}

}  // namespace
}  // namespace k4::test
