/*
 * Feeds replies to the console state through a shared fixture and compares the status log, the log
 * of returned bytes, the counter label and the commands sent with exact texts. Single-frame
 * replies are driven by two tables: one for enrollment, where the mode decides the follow-up, and
 * one for other commands. Several data replies are fed in pieces, so that the receive count can be
 * read just before the byte that completes them. A count of zero afterwards means the reply has
 * ended and a new one can start. The last tests call the text helpers directly.
 */
#include "base/format.h"
#include "base/hex.h"
#include "console/reply_text.h"
#include "protocol/text.h"
#include "tests/console/console_fixture.h"

namespace k4::test {
namespace {

// Enrollment: one reply in one mode -> the status text and the commands sent by the host.
struct EnrollCase {
    int mode;
    // Command code, second and third parameter of the reply; the first parameter is 0 throughout.
    // A p3 other than 0 is the error code.
    int code, p2, p3;
    std::string status;
    std::vector<std::string> sent;
};

class EnrollReply : public ConsoleTest, public ::testing::WithParamInterface<EnrollCase> {};

// The mode has to be set before the reply is fed, because the handler picks both the wording and
// the next command from it.
TEST_P(EnrollReply, TextsAndFollowUps) {
    const auto& c = GetParam();
    cs.m_nRegMode = c.mode;
    Feed(Reply(c.code, 0, c.p2, c.p3));
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(Written(), c.sent);
    // The frame has been ended, even when the handler sent a follow-up command while working on
    // it.
    EXPECT_EQ(cs.m_nRxCount, 0u);
    EXPECT_TRUE(host.logAtEnd[IDC_EDIT_STATUS]);
}

// Log form of a sent command. The bytes have a space after the last one too, whereas Written()
// gives the same frame without it.
const std::string kSend01 = "Send commands:\r\n\tF5 01 00 00 00 00 01 F5 ";
const std::string kSend02 = "Send commands:\r\n\tF5 02 00 00 00 00 02 F5 ";
const std::string kSend03 = "Send commands:\r\n\tF5 03 00 00 00 00 03 F5 ";

// The status is compared whole, so the order of the parts counts: MOFN logs the sent command
// before announcing the next capture, 3C3R announces first. MOFN takes its number from p2 (3 gives
// "3th" and "4th"), while NCNR with p2 = 0 still says "1th" because it uses the console's own
// count. 1C3R sends nothing, and 2C2R answers 0x02 with 0x03 and speaks of capture 1 where 3C3R
// speaks of capture 2. Error 0x17 has its own text for 0x01 and is unknown for 0x02 and 0x03.
INSTANTIATE_TEST_SUITE_P(
    AllModes, EnrollReply,
    ::testing::Values(
        EnrollCase{
            ENROLL_MODE_MOFN,
            0x01,
            3,
            0,
            "\r\nCapture 3th time success.\r\n\r\n" + kSend01 + "\r\nCapture 4th time...\r\n",
            {"F5 01 00 00 00 00 01 F5"}},
        EnrollCase{ENROLL_MODE_3C3R,
                   0x01,
                   0,
                   0,
                   "\r\n Capture 1 time  sucess \r\n\r\nCapture 2 time...\r\n" + kSend02,
                   {"F5 02 00 00 00 00 02 F5"}},
        EnrollCase{ENROLL_MODE_1C3R,
                   0x01,
                   0,
                   0,
                   "\r\n Capture 1 time  sucess \r\n\r\nCapture 2 time...\r\n",
                   {}},
        EnrollCase{ENROLL_MODE_NCNR,
                   0x01,
                   0,
                   0,
                   "\r\n  Capture 1th success.\r\n" + kSend01 + "\r\nCapture 2th time...\r\n",
                   {"F5 01 00 00 00 00 01 F5"}},
        EnrollCase{ENROLL_MODE_2C2R,
                   0x02,
                   0,
                   0,
                   "\r\n Capture 1 time  sucess \r\n" + kSend03 + "\r\nCapture 2 time...\r\n",
                   {"F5 03 00 00 00 00 03 F5"}},
        EnrollCase{ENROLL_MODE_3C3R,
                   0x02,
                   0,
                   0,
                   "\r\n Capture 2 time  sucess \r\n\r\nCapture 3 time...\r\n" + kSend03,
                   {"F5 03 00 00 00 00 03 F5"}},
        EnrollCase{ENROLL_MODE_1C3R,
                   0x02,
                   0,
                   0,
                   "\r\n Capture 2 time  sucess \r\n\r\nCapture 3 time...\r\n",
                   {}},
        EnrollCase{ENROLL_MODE_1C3R, 0x03, 0, 0, "\r\n Enroll  Sucess \r\n", {}},
        EnrollCase{ENROLL_MODE_1C3R, 0x01, 0, 0x17, "\r\n ERR: Lift finger,Recapture!", {}},
        EnrollCase{ENROLL_MODE_1C3R, 0x02, 0, 0x17, "\r\nERR:Unknown error!", {}},
        EnrollCase{ENROLL_MODE_1C3R, 0x03, 0, 0x17, "\r\nERR:Unknown error!", {}},
        EnrollCase{ENROLL_MODE_1C3R, 0x01, 0, 1, "\r\n ERR: Operate failed!", {}},
        EnrollCase{ENROLL_MODE_1C3R, 0x01, 0, 4, "\r\n ERR: Memory full!", {}},
        EnrollCase{ENROLL_MODE_1C3R, 0x02, 0, 5, "\r\n ERR: No such user!", {}},
        EnrollCase{ENROLL_MODE_1C3R, 0x03, 0, 7, "\r\n ERR: User already exist!", {}},
        EnrollCase{ENROLL_MODE_1C3R, 0x03, 0, 8, "\r\n ERR: Time out!", {}},
        EnrollCase{ENROLL_MODE_1C3R, 0x01, 0, 9, "\r\nERR:Unknown error!", {}}));

// In this mode each good 0x01 reply raises m_nCaptureCount and prints it together with the next
// number, so three replies print 1 and 2, 2 and 3, 3 and 4. The module goes on by itself, hence no
// command is written.
TEST_F(ConsoleTest, OneCnrCountsItsCapturesAndResetsOnEnroll) {
    cs.m_nRegMode = ENROLL_MODE_1CNR;
    for (int i = 0; i < 3; ++i) Feed(Reply(0x01, 0, 0, 0));
    EXPECT_EQ(Status(),
              "\r\n  Capture 1th success.\r\n\r\nCapture 2th time...\r\n"
              "\r\n  Capture 2th success.\r\n\r\nCapture 3th time...\r\n"
              "\r\n  Capture 3th success.\r\n\r\nCapture 4th time...\r\n");
    EXPECT_TRUE(port.writes.empty());
    Feed(Reply(0x03, 0, 0, 0));
    // Without this reset the next enrollment would start its numbering at 4.
    EXPECT_EQ(cs.m_nCaptureCount, 0);
    EXPECT_TRUE(Status().ends_with("\r\n Enroll  Sucess \r\n"));
}

// One good reply brings the count to 1; after that only the failing 0x01, not the failing 0x02,
// sets it back to 0.
TEST_F(ConsoleTest, FailingFirstReplyResetsTheCount) {
    cs.m_nRegMode = ENROLL_MODE_NCNR;
    Feed(Reply(0x01, 0, 0, 0));
    Feed(Reply(0x02, 0, 0, 8));
    EXPECT_EQ(cs.m_nCaptureCount, 1);  // a failing 0x02 leaves it
    Feed(Reply(0x01, 0, 0, 8));
    EXPECT_EQ(cs.m_nCaptureCount, 0);
}

// One-frame replies: text and what the counter label shows afterwards (8 when the handler
// refreshes before ending the reply, 0 when it ends first).
struct OneFrameCase {
    std::vector<uint8_t> reply;
    // Copied to m_bUserCountQuery; it matters for 0x09, whose reply is either the answer to a user
    // count query or a sign that the device is there.
    int userCountQuery;
    std::string status;
    std::string label;
};

class OneFrameReply : public ConsoleTest, public ::testing::WithParamInterface<OneFrameCase> {};

// The receive count ends at 0 in both closing orders, so the label is what tells them apart.
TEST_P(OneFrameReply, TextAndClosingOrder) {
    const auto& c = GetParam();
    cs.m_bUserCountQuery = c.userCountQuery;
    Feed(c.reply);
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(Label(), c.label);
    EXPECT_EQ(cs.m_nRxCount, 0u);
}

// Success is not coded alike everywhere: p3 = 0 is success for 0x0B and 0x42 but failure for 0x0C
// and 0x43. User counts are p1 * 256 + p2, so 0x01 and 0x2C give 256 + 44 = 300. The 0x80 error
// code is read as a signed byte: 0x85 is 133, and 133 - 256 = -123. A good 0x3F reply prints
// nothing here because no configuration is pending.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, OneFrameReply,
    ::testing::Values(
        OneFrameCase{Reply(0x04, 0, 1, 0), 0, "\r\n delete specific user fea successfully!", "8"},
        OneFrameCase{Reply(0x04, 0, 1, 5), 0, "\r\n  delete specific user fea  failed!", "8"},
        OneFrameCase{Reply(0x05, 0, 0, 0), 0, "\r\n  delete All user fea successfully!", "8"},
        OneFrameCase{Reply(0x05, 0, 0, 1), 0, "\r\n delete All user fea failed!", "8"},
        OneFrameCase{Reply(0x06, 0, 0, 0), 0, "\r\n  Reset successfully!", "8"},
        OneFrameCase{Reply(0x06, 0, 0, 1), 0, "\r\n Reset failed!", "8"},
        OneFrameCase{
            Reply(0x09, 0, 3, 0), 0,
            "\r\nFingerprint recognition device is detected!\r\nThe K-4 is in normal mode!", "8"},
        OneFrameCase{Reply(0x09, 0x01, 0x2C, 0), 1, "\r\n The number of user is: 300\r\n", "8"},
        OneFrameCase{Reply(0x0A, 0, 0, 5), 0, "\r\n NO This user", "8"},
        OneFrameCase{Reply(0x0A, 0, 0, 2), 0, "\r\n This user role is: 2\r\n", "8"},
        OneFrameCase{Reply(0x0B, 0, 0, 0), 0, "\r\n Successfully Contrast!", "0"},
        OneFrameCase{Reply(0x0B, 0, 0, 1), 0, "\r\n fingerprints matched  failed!\r\n", "0"},
        OneFrameCase{Reply(0x0C, 0x01, 0x2C, 1), 0,
                     "\r\n Successfully Contrast!\r\n The number of user is: 300\r\n", "0"},
        OneFrameCase{Reply(0x0C, 0, 0, 0), 0, "\r\n fingerprints matched  failed!\r\n", "0"},
        OneFrameCase{Reply(0x21, 0, 4, 1), 0, "\r\nSet baudrate failed!", "8"},
        OneFrameCase{Reply(0x3F, 0, 0, 1), 0, "\r\n 3F instruction not supported！\r\n", "0"},
        OneFrameCase{Reply(0x3F, 0, 0, 0), 0, "", "0"},
        OneFrameCase{Reply(0x42, 0, 0, 0), 0, "\r\nSuccessfully Contrast!", "0"},
        OneFrameCase{Reply(0x42, 0, 0, 3), 0, "\r\n matched failed !", "0"},
        OneFrameCase{Reply(0x43, 0, 1, 3), 0, "\r\nSuccessfully Contrast!", "0"},
        OneFrameCase{Reply(0x43, 0, 0, 0), 0, "\r\n matched failed !", "0"},
        OneFrameCase{Reply(0x44, 0, 0, 0), 0, "\r\nSuccessfully Contrast!", "0"},
        OneFrameCase{Reply(0x44, 0, 0, 1), 0, "\r\n matched failed !", "0"},
        OneFrameCase{Reply(0x80, 0, 0, 0), 0, "\r\n Cilbration Success", "0"},
        OneFrameCase{Reply(0x80, 0, 0, 0x85), 0,
                     "\r\n Cilbration failed !\r\n Error Code is: -123\r\n", "0"},
        OneFrameCase{Reply(0x80, 0, 0, 0xFF), 0,
                     "\r\n Cilbration failed !\r\n Error Code is: -1\r\n", "0"}));

// The code kept is the p2 of the reply, 8 here, and is stored outside cs together with the success
// flag.
TEST_F(ConsoleTest, BaudReplySetsTheFlagAndTheModulesCode) {
    Feed(Reply(0x21, 0, 8, 0));
    EXPECT_EQ(Status(), "\r\nSet baudrate successfully!");
    EXPECT_EQ(g_bBaudSetOk, 1);
    EXPECT_EQ(g_nBaudCode, 8);
}

// The same reply prints nothing in the table above; the pending flag makes the difference, and the
// handler clears it so that a later 0x3F reply is not announced again.
TEST_F(ConsoleTest, ConfigurationDoneOnlyWhilePending) {
    cs.m_bRegConfigPending = 1;
    Feed(Reply(0x3F, 0, 0, 0));
    EXPECT_EQ(Status(), "\r\n\r\n Registration mode configured successfully！\r\n");
    EXPECT_EQ(cs.m_bRegConfigPending, 0);
}

// Between replies only the start mark F5 opens a new one. Had the role reply been left open, the
// 0x00 would have been taken as its ninth byte.
TEST_F(ConsoleTest, RoleReplyEndsSoTheNextByteIsDropped) {
    Feed(Reply(0x0A, 0, 0, 5));
    EXPECT_EQ(cs.OnRxChar(0x00, 1), RX_DROPPED);
    EXPECT_EQ(cs.OnRxChar(0xF5, 1), RX_TAKEN);
}

// The handler does not clear the flag, so a second 0x09 reply is again read as a count and not as
// the detection message.
TEST_F(ConsoleTest, UserCountFlagStaysSet) {
    cs.m_bUserCountQuery = 1;
    Feed(Reply(0x09, 0, 1, 0));
    Feed(Reply(0x09, 0, 2, 0));
    EXPECT_EQ(Status(), "\r\n The number of user is: 1\r\n\r\n The number of user is: 2\r\n");
}

// Data replies.

TEST_F(ConsoleTest, VersionReplyCompletesAtItsLengthAndSetsTheMode) {
    // For 0x26, p2 is the length of the text alone: 8 header bytes, start mark, 4 characters,
    // check byte and end mark make 15 bytes, the last at index 14.
    Feed(Reply(0x26, 0, 4, 0));
    const std::string header = Return();
    Feed("F5 4D 4F 46 4E");  // indexes 8 to 12: mark and "MOFN"
    Feed("00");              // index 13: check byte
    EXPECT_EQ(cs.m_nRxCount, 14u);
    EXPECT_EQ(Return(), header + "F5 4D 4F 46 4E 00 ");
    EXPECT_EQ(Label(), "14");
    Feed("F5");  // index 14 completes
    EXPECT_EQ(cs.m_nRxCount, 0u);
    EXPECT_EQ(Return(), header + "F5 4D 4F 46 4E 00 F5 ");
    EXPECT_EQ(Status(), "\r\nMOFN");
    EXPECT_EQ(cs.m_nRegMode, ENROLL_MODE_MOFN);
    EXPECT_EQ(Label(), "0");  // ended before the refresh
}

// The place of a name in the text does not matter: 2C2R wins over an earlier MOFN, and 1C3R over
// an earlier 3C3R. A text without a known name gives 1C3R.
TEST_F(ConsoleTest, VersionModeTakesTheFirstNameInSearchOrder) {
    struct Case {
        std::string text;
        int mode;
    } cases[] = {{"V1 MOFN 2C2R", ENROLL_MODE_2C2R},
                 {"V1 3C3R 1C3R", ENROLL_MODE_1C3R},
                 {"K4 3C3R", ENROLL_MODE_3C3R},
                 {"plain", ENROLL_MODE_1C3R}};
    for (const auto& c : cases) {
        // Overwrites the mode left by the previous case, so an old result cannot pass for a new
        // one.
        cs.m_nRegMode = 6;
        auto reply = Reply(0x26, 0, static_cast<int>(c.text.size()), 0);
        reply.push_back(0xF5);
        reply.insert(reply.end(), c.text.begin(), c.text.end());
        reply.push_back(0x00);
        reply.push_back(0xF5);
        Feed(reply);
        EXPECT_EQ(cs.m_nRegMode, c.mode) << c.text;
    }
}

// The zero is the third of the 4 text bytes, so the status keeps "AB" while reception still runs
// to the full 15 bytes; 07 is the check byte.
TEST_F(ConsoleTest, FeatureTextStopsAtAZeroByteButEveryByteIsEchoed) {
    Feed(Reply(0x23, 0, 4, 0));
    Feed("F5 41 42 00 43 07 F5");
    EXPECT_EQ(Status(), "\r\nAB");
    EXPECT_TRUE(Return().ends_with("F5 41 42 00 43 07 F5 "));
    EXPECT_EQ(Label(), "15");  // refreshed before the end
    EXPECT_EQ(cs.m_nRxCount, 0u);
}

// With p2 = 0 the reply is 8 + 3 = 11 bytes long. It must not end at the header, or its framing
// bytes would be taken for the start of another reply.
TEST_F(ConsoleTest, EmptyFeatureReplyWaitsForItsThreeFramingBytes) {
    Feed(Reply(0x23, 0, 0, 0));
    Feed("F5 00");
    EXPECT_EQ(cs.m_nRxCount, 10u);
    Feed("F5");
    EXPECT_EQ(cs.m_nRxCount, 0u);
    EXPECT_EQ(Status(), "\r\n");
}

// A p3 other than 0 means no packet follows, whatever length p2 states. Waiting for 9 more bytes
// would swallow the next replies.
TEST_F(ConsoleTest, FailingDataRepliesEndAtTheHeader) {
    Feed(Reply(0x23, 0, 9, 8));
    EXPECT_EQ(Status(), "\r\n Time out!");
    EXPECT_EQ(cs.m_nRxCount, 0u);
    cs.ClearLogs();
    Feed(Reply(0x2E, 0, 9, 1));
    EXPECT_EQ(Status(), "\r\n Time out!");
    cs.ClearLogs();
    Feed(Reply(0x31, 0, 0, 1));
    EXPECT_EQ(Status(), "\r\n Get user feature failed  !");
    EXPECT_EQ(cs.m_nRxCount, 0u);
}

// Unlike 0x23 and 0x26, p2 here includes the framing: 10 is mark, 7 characters, check byte and end
// mark, so the reply is 18 bytes long. The smallest packet is therefore 3, with no text.
TEST_F(ConsoleTest, FeatureRecordLengthCountsTheWholePacket) {
    Feed(Reply(0x2E, 0, 10, 0));
    Feed("F5 31 32 33 34 35 36 37 00");
    EXPECT_EQ(cs.m_nRxCount, 17u);
    Feed("F5");
    EXPECT_EQ(cs.m_nRxCount, 0u);
    EXPECT_EQ(Status(), "\r\n1234567");
    cs.ClearLogs();
    Feed(Reply(0x2E, 0, 3, 0));
    Feed("F5 00 F5");
    EXPECT_EQ(Status(), "\r\n");
}

// A good 0x31 reply has no end of its own here. The count stays at 16, the very length at which a
// 0x23 reply with p2 = 5 would end, and the 0x09 frame is echoed as data without being
// interpreted.
TEST_F(ConsoleTest, UserFeatureStaysOpenAndEchoesEverything) {
    Feed(Reply(0x31, 0, 5, 0));
    const std::string header = Return();
    Feed(Reply(0x09, 0, 0, 0));  // a later, unsolicited reply
    EXPECT_EQ(Return(), header + "F5 09 00 00 00 00 09 F5 ");
    EXPECT_EQ(cs.m_nRxCount, 16u);
    EXPECT_EQ(Status(), "");
}

// The 5 text bytes are two characters of two bytes each and a single 0xFF, which becomes the
// replacement character U+FFFD.
TEST_F(ConsoleTest, PayloadTextIsDecodedFromGbk) {
    const std::string gbk = "\xB0\xE6\xB1\xBE";  // "版本"
    auto reply = Reply(0x26, 0, 5, 0);
    reply.push_back(0xF5);
    reply.insert(reply.end(), gbk.begin(), gbk.end());
    reply.push_back(0xFF);  // a lone lead byte
    reply.push_back(0x00);
    reply.push_back(0xF5);
    Feed(reply);
    EXPECT_EQ(Status(), "\r\n版本\xEF\xBF\xBD");
}

TEST(Text, GbkDecodingNeverCutsSilently) {
    EXPECT_EQ(GbkToUtf8("abc"), "abc");
    // The literal is split because "a" is a hex digit and would otherwise become part of the \x
    // escape. The bad byte is replaced and the letter after it survives.
    EXPECT_EQ(GbkToUtf8("\xFF"
                        "a"),
              "\xEF\xBF\xBD"
              "a");
    // A lead byte at the very end has no partner and is replaced, not dropped.
    EXPECT_EQ(GbkToUtf8("a\xB0"), "a\xEF\xBF\xBD");
    EXPECT_EQ(HexByte(0x0A), "0A ");
    // A long argument must come out whole, with the text after it.
    EXPECT_EQ(StrFormat("%s-%d", std::string(300, 'x').c_str(), 7), std::string(300, 'x') + "-7");
}

TEST(ReplyTextTest, LiftFingerIsKnownInTheFirstReplyOnly) {
    EXPECT_EQ(EnrollErrorText(RESULT_LIFT_FINGER, true), "\r\n ERR: Lift finger,Recapture!");
    EXPECT_EQ(EnrollErrorText(RESULT_LIFT_FINGER, false), "\r\nERR:Unknown error!");
}

}  // namespace
}  // namespace k4::test
