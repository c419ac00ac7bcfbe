// The simulated module's replies to single commands, its frame parsing and its faults.
#include <gtest/gtest.h>

#include "sim/control.h"
#include "sim/k4_module.h"
#include "tests/support/fake_host.h"

namespace k4 {
namespace {

using test::Bytes;
using test::Hex;

// Two users: 1 (role 2) and 2 (role 3), each enrolled with the finger of its own number; the
// finger of user 1 lies on the sensor.
class ModuleTest : public ::testing::Test {
  protected:
    // The table-driven tests also call this by hand after putting a new K4Module into m. It needs
    // an empty store, since AddUser refuses a user number that is already stored and the ASSERT
    // would then fail.
    void SetUp() override {
        ASSERT_TRUE(m.AddUser(1, 2, 1));
        ASSERT_TRUE(m.AddUser(2, 3, 2));
        m.SetFinger(SimFinger::OfUser(1));
    }
    // Taking the bytes also empties the output, so a result holds what came since the last take.
    // An empty string means the module stayed silent. Rate switches and hang-ups don't show here;
    // tests that need them use TakeOutput.
    std::string Send(const std::string& hex) {
        m.Feed(Bytes(hex));
        return Hex(m.TakeBytes());
    }
    K4Module m;
};

// Command and reply are compared and parsed as text in the form Hex prints: upper-case pairs with
// one space between them.
struct ReplyCase {
    const char* what;
    const char* command;
    const char* reply;
};

// A frame is F5, command, P1, P2, P3, 0, check byte, F5, and the check byte is the XOR of the
// command and P1 to P3. Deleting the missing user 9 answers code 05 in P3, so the check byte is 04
// ^ 00 ^ 09 ^ 05 = 08.
TEST_F(ModuleTest, RepliesToOneFrameCommands) {
    const ReplyCase cases[] = {
        {"user count", "F5 09 00 00 00 00 09 F5", "F5 09 00 02 00 00 0B F5"},
        {"delete user 2", "F5 04 00 02 00 00 06 F5", "F5 04 00 02 00 00 06 F5"},
        {"delete a user not stored", "F5 04 00 09 00 00 0D F5", "F5 04 00 09 05 00 08 F5"},
        {"1:1 with the finger of that user", "F5 0B 00 01 00 00 0A F5", "F5 0B 00 01 00 00 0A F5"},
        {"1:1 with another user's finger", "F5 0B 00 02 00 00 09 F5", "F5 0B 00 02 01 00 08 F5"},
        {"1:1 with a user not stored", "F5 0B 00 09 00 00 02 F5", "F5 0B 00 09 05 00 07 F5"},
        {"1:N finds user 1, role in P3", "F5 0C 00 00 00 00 0C F5", "F5 0C 00 01 02 00 0F F5"},
        {"LED R to B, 1 s", "F5 C3 03 06 64 00 A2 F5", "F5 C3 03 06 00 00 C6 F5"},
        {"LED all on to all off, 0.5 s", "F5 C3 00 07 32 00 F6 F5", "F5 C3 00 07 00 00 C4 F5"},
        {"LED colour code out of range", "F5 C3 08 07 32 00 FE F5", "F5 C3 08 07 01 00 CD F5"},
        {"calibration", "F5 80 00 00 00 00 80 F5", "F5 80 00 00 00 00 80 F5"},
        {"delete all without P3 = 1 is refused", "F5 05 00 00 00 00 05 F5",
         "F5 05 00 00 01 00 04 F5"},
        {"a command the module does not know", "F5 42 00 00 00 00 42 F5",
         "F5 42 00 00 01 00 43 F5"},
    };
    for (const auto& c : cases) {
        m = K4Module();  // a fresh store for each case
        // A new module has no users and no finger, so the fixture's state is built again. Without
        // the reset, the case that deletes user 2 would make the later 1:1 with user 2 answer 05
        // (not stored) where 01 (no match) is expected.
        SetUp();
        EXPECT_EQ(Send(c.command), c.reply) << c.what;
    }
}

// P3 = 1 is what lets the command through; the table above has the same frame with P3 = 0 refused.
// The reply carries the result in P3, so success shows 00 there and not the 01 that was sent.
TEST_F(ModuleTest, DeleteAllEmptiesTheStore) {
    EXPECT_EQ(Send("F5 05 00 00 01 00 04 F5"), "F5 05 00 00 00 00 05 F5");
    EXPECT_TRUE(m.Users().empty());
    EXPECT_EQ(Send("F5 09 00 00 00 00 09 F5"), "F5 09 00 00 00 00 09 F5");
}

TEST_F(ModuleTest, MatchAnyWithAStrangersFingerFindsNobody) {
    m.SetFinger({SimFinger::Unknown, 0});
    // On a 1:N hit P3 holds the role, so user 0 with role 0 is how "nobody found" is told. It is a
    // different answer from 08 in P3, which means that no finger was there to capture.
    EXPECT_EQ(Send("F5 0C 00 00 00 00 0C F5"), "F5 0C 00 00 00 00 0C F5");
    m.SetFinger(SimFinger::NoFinger());
    EXPECT_EQ(Send("F5 0C 00 00 00 00 0C F5"), "F5 0C 00 00 08 00 04 F5");
    // Unlike 1:N, a 1:1 reply names the requested user in P1 and P2 even when it fails.
    EXPECT_EQ(Send("F5 0B 00 01 00 00 0A F5"), "F5 0B 00 01 08 00 02 F5");
}

TEST_F(ModuleTest, RoleReplyFollowsAHitWhenAsked) {
    m.Settings().roleAfterMatch = true;
    // Two frames arrive back to back: the match reply, then a 0x0A frame with the user in P1 and
    // P2 and the role in P3 (0A ^ 01 ^ 02 = 09). The miss below has no second frame.
    EXPECT_EQ(Send("F5 0B 00 01 00 00 0A F5"), "F5 0B 00 01 00 00 0A F5 F5 0A 00 01 02 00 09 F5");
    EXPECT_EQ(Send("F5 0B 00 02 00 00 09 F5"), "F5 0B 00 02 01 00 08 F5");
    // The role frame can also be sent without a command before it. For a user who is not stored,
    // P3 holds code 05 in place of a role.
    m.SendUserRole(9);
    EXPECT_EQ(Hex(m.TakeBytes()), "F5 0A 00 09 05 00 06 F5");
}

TEST_F(ModuleTest, EnrollmentParameterRows) {
    // P2 selects the parameter and P3 holds its value; the reply repeats P2 and puts the result in
    // P3. The capture times are tried at both edges: 3 and 20 (0x14) are accepted, 2 and 21 (0x15)
    // refused.
    const ReplyCase cases[] = {
        {"mode 1CNR", "F5 3F 00 00 05 00 3A F5", "F5 3F 00 00 00 00 3F F5"},
        {"homology 4", "F5 3F 00 01 04 00 3A F5", "F5 3F 00 01 00 00 3E F5"},
        {"hand detection off", "F5 3F 00 02 00 00 3D F5", "F5 3F 00 02 00 00 3D F5"},
        {"capture times 3", "F5 3F 00 03 03 00 3F F5", "F5 3F 00 03 00 00 3C F5"},
        {"self-learn 0", "F5 3F 00 40 00 00 7F F5", "F5 3F 00 40 00 00 7F F5"},
        {"after capture 0", "F5 3F 00 41 00 00 7E F5", "F5 3F 00 41 00 00 7E F5"},
        {"capture times 20", "F5 3F 00 03 14 00 28 F5", "F5 3F 00 03 00 00 3C F5"},
        {"mode NCNR", "F5 3F 00 00 06 00 39 F5", "F5 3F 00 00 00 00 3F F5"},
        {"a row left unset", "F5 3F 00 00 00 00 3F F5", "F5 3F 00 00 00 00 3F F5"},
        {"capture times 2", "F5 3F 00 03 02 00 3E F5", "F5 3F 00 03 01 00 3D F5"},
        {"capture times 21", "F5 3F 00 03 15 00 29 F5", "F5 3F 00 03 01 00 3D F5"},
        {"mode 4", "F5 3F 00 00 04 00 3B F5", "F5 3F 00 00 01 00 3E F5"},
        {"homology 6", "F5 3F 00 01 06 00 38 F5", "F5 3F 00 01 01 00 3F F5"},
        {"hand detection 2", "F5 3F 00 02 02 00 3F F5", "F5 3F 00 02 01 00 3C F5"},
        {"self-learn 2", "F5 3F 00 40 02 00 7D F5", "F5 3F 00 40 01 00 7E F5"},
        {"unknown type 7", "F5 3F 00 07 00 00 38 F5", "F5 3F 00 07 01 00 39 F5"},
    };
    // The rows run on one module without a reset, so their order decides the values checked below.
    // Mode goes from 5 to 6, and the later row with value 0 is answered with success but leaves 6
    // (NCNR) in place.
    for (const auto& c : cases) EXPECT_EQ(Send(c.command), c.reply) << c.what;
    // The accepted rows took effect, the refused ones did not.
    EXPECT_EQ(m.Settings().mode, ENROLL_MODE_NCNR);
    // Set to 3 and then to 20; the refused 2 and 21 came afterwards and must not have replaced it.
    EXPECT_EQ(m.Settings().captureTimes, 20u);
    EXPECT_EQ(m.Homology(), 4);
    EXPECT_EQ(m.HandDetect(), 0);
}

// The header announces the length of the text in P2: 15 characters, so its check byte is 26 ^ 0F =
// 29. The text follows in a data packet of its own: F5, the characters, their XOR, F5.
TEST_F(ModuleTest, VersionTextNamesTheMode) {
    const std::string text = "K4SIM V1.0 1C3R";
    std::vector<uint8_t> expect = {0xF5,
                                   0x26,
                                   0x00,
                                   static_cast<uint8_t>(text.size()),
                                   0x00,
                                   0x00,
                                   static_cast<uint8_t>(0x26 ^ text.size()),
                                   0xF5,
                                   0xF5};
    // This XOR covers the text alone. The header has its own check byte, and the packet's F5 marks
    // are not part of the sum.
    uint8_t x = 0;
    for (char ch : text) {
        expect.push_back(static_cast<uint8_t>(ch));
        x ^= static_cast<uint8_t>(ch);
    }
    expect.push_back(x);
    expect.push_back(0xF5);
    EXPECT_EQ(Send("F5 26 00 00 00 00 26 F5"), Hex(expect));

    // Going through Send also takes the reply to the mode change, so the bytes read next belong to
    // the version reply alone.
    Send("F5 3F 00 00 05 00 3A F5");
    m.Feed(Bytes("F5 26 00 00 00 00 26 F5"));
    const auto reply = m.TakeBytes();
    // 8 header bytes, 15 characters and the 3 bytes around them (F5, XOR, F5) make 26. The text
    // then starts at index 9 and ends before the last two bytes.
    ASSERT_EQ(reply.size(), 8 + 15 + 3u);
    EXPECT_EQ(std::string(reply.begin() + 9, reply.end() - 2), "K4SIM V1.0 1CNR");
}

// Header, then F5, the payload, its XOR and F5; returns the payload.
std::vector<uint8_t> CheckDataReply(const std::vector<uint8_t>& reply, size_t payload) {
    EXPECT_EQ(reply.size(), 8 + payload + 3);
    // EXPECT_EQ lets the function go on, and the indexes below would run past the end of a short
    // reply. ASSERT_EQ can't be used here, as it needs a function that returns void. A caller gets
    // an empty vector when the size is wrong.
    if (reply.size() != 8 + payload + 3)
        return {};
    EXPECT_TRUE(IsValidReplyHeader(reply.data()));
    EXPECT_EQ(reply[8], 0xF5);
    EXPECT_EQ(reply.back(), 0xF5);
    uint8_t x = 0;
    // The payload starts at index 9, after the 8 header bytes and the packet's F5.
    for (size_t i = 9; i < 9 + payload; ++i) x ^= reply[i];
    EXPECT_EQ(reply[reply.size() - 2], x);
    return {reply.begin() + 9, reply.begin() + 9 + static_cast<long>(payload)};
}

TEST_F(ModuleTest, FeatureRepliesCarryTheTemplate) {
    m.Feed(Bytes("F5 23 00 00 00 00 23 F5"));
    auto reply = m.TakeBytes();
    // Guards the reads of bytes 2 to 4 below, which come before CheckDataReply has looked at the
    // size.
    ASSERT_GE(reply.size(), 8u);
    EXPECT_EQ(ReadU16(reply[2], reply[3]), SIM_FEATURE_SIZE);
    EXPECT_EQ(reply[4], 0);
    // Kept as the reference for the two stored templates: this one was captured from user 1's
    // finger, which SetUp put on the sensor.
    const auto live = CheckDataReply(reply, SIM_FEATURE_SIZE);

    // The stored template of user 1 is the one its finger gives.
    m.Feed(Bytes("F5 31 00 01 00 00 30 F5"));
    reply = m.TakeBytes();
    EXPECT_EQ(CheckDataReply(reply, SIM_FEATURE_SIZE), live);
    // User 2's finger gives another.
    m.Feed(Bytes("F5 31 00 02 00 00 33 F5"));
    EXPECT_NE(CheckDataReply(m.TakeBytes(), SIM_FEATURE_SIZE), live);

    // Here a user who is not stored gives code 01, while delete and 1:1 give 05 for the same
    // condition. No data packet follows a failure.
    EXPECT_EQ(Send("F5 31 00 09 00 00 38 F5"), "F5 31 00 09 01 00 39 F5");
    m.SetFinger(SimFinger::NoFinger());
    EXPECT_EQ(Send("F5 23 00 00 00 00 23 F5"), "F5 23 00 00 08 00 2B F5");
}

TEST_F(ModuleTest, FeatureRecordCountsTheWholePacket) {
    m.SendFeatureRecord();
    const auto reply = m.TakeBytes();
    ASSERT_GE(reply.size(), 8u);
    EXPECT_EQ(reply[1], CMD_FEATURE_RECORD);
    // The length field here includes the packet's F5, XOR and F5, hence the 3. In the 0x23 reply
    // it counts the template alone. The packet itself is laid out alike, so CheckDataReply still
    // gets the bare template size.
    EXPECT_EQ(ReadU16(reply[2], reply[3]), SIM_FEATURE_SIZE + 3);
    CheckDataReply(reply, SIM_FEATURE_SIZE);
}

TEST_F(ModuleTest, ImageReplyLayout) {
    m.Feed(Bytes("F5 24 00 00 00 00 24 F5"));
    auto reply = m.TakeBytes();
    // Must stop the test on a wrong size: CheckDataReply would return an empty vector, and the
    // iterators into rows 60 to 99 below would point outside it.
    ASSERT_EQ(reply.size(), 160u * 160 + 11);
    // P1 and P2 hold width and height divided by 4: 160 / 4 = 40 = 0x28.
    EXPECT_EQ(Hex({reply.begin(), reply.begin() + 8}), "F5 24 28 28 00 00 24 F5");
    const auto pixels = CheckDataReply(reply, 160 * 160);
    // A picture, not a flat field: dark ridges and light valleys in the middle, light
    // background at the corner.
    const auto [lo, hi] =
        std::minmax_element(pixels.begin() + 60 * 160, pixels.begin() + 100 * 160);
    EXPECT_LT(*lo, 100);
    EXPECT_GT(*hi, 180);
    EXPECT_GT(pixels[0], 200);

    // The same finger gives the same picture, another finger another one.
    m.Feed(Bytes("F5 24 00 00 00 00 24 F5"));
    EXPECT_EQ(CheckDataReply(m.TakeBytes(), 160 * 160), pixels);
    m.SetFinger(SimFinger::OfUser(2));
    m.Feed(Bytes("F5 24 00 00 00 00 24 F5"));
    EXPECT_NE(CheckDataReply(m.TakeBytes(), 160 * 160), pixels);
}

// Since a side travels as a quarter of its length in one byte, it must be a multiple of 4 and at
// most 255 * 4 = 1020. So 162 is refused, and so is 1024, although 1024 x 4 pixels would be a
// small picture. The largest size tried, 360 x 360, gives 129,600 + 11 = 129,611 bytes.
TEST_F(ModuleTest, ImageSizes) {
    ASSERT_TRUE(m.SetImageSize(360, 360));
    m.Feed(Bytes("F5 24 00 00 00 00 24 F5"));
    auto reply = m.TakeBytes();
    ASSERT_EQ(reply.size(), 129611u);
    EXPECT_EQ(Hex({reply.begin(), reply.begin() + 8}), "F5 24 5A 5A 00 00 24 F5");
    CheckDataReply(reply, 360 * 360);

    ASSERT_TRUE(m.SetImageSize(256, 64));
    m.Feed(Bytes("F5 24 00 00 00 00 24 F5"));
    reply = m.TakeBytes();
    EXPECT_EQ(Hex({reply.begin(), reply.begin() + 8}), "F5 24 40 10 00 00 74 F5");
    CheckDataReply(reply, 256 * 64);

    ASSERT_TRUE(m.SetImageSize(0, 0));
    // An empty picture still has its data packet: F5, the XOR of no bytes, which is 00, and F5.
    EXPECT_EQ(Send("F5 24 00 00 00 00 24 F5"), "F5 24 00 00 00 00 24 F5 F5 00 F5");

    EXPECT_FALSE(m.SetImageSize(364, 364));  // 132,496 + 11 bytes do not fit
    EXPECT_FALSE(m.SetImageSize(162, 160));
    EXPECT_FALSE(m.SetImageSize(1024, 4));
    // The three refused sizes must leave the last accepted one, 0 x 0, in force.
    EXPECT_EQ(m.Settings().imageWidth, 0u);
}

TEST_F(ModuleTest, ImageFailures) {
    m.SetFinger(SimFinger::NoFinger());
    // A failed capture keeps the picture size in P1 and P2, puts the code in P3 and sends no data
    // packet.
    EXPECT_EQ(Send("F5 24 00 00 00 00 24 F5"), "F5 24 28 28 08 00 2C F5");
    m.SetFinger(SimFinger::OfUser(1));
    m.ForceResult(RESULT_FAILED);
    EXPECT_EQ(Send("F5 24 00 00 00 00 24 F5"), "F5 24 28 28 01 00 25 F5");
    m.Feed(Bytes("F5 24 00 00 00 00 24 F5"));
    EXPECT_EQ(m.TakeBytes().size(), 160u * 160 + 11);  // the forced result was used up
}

// A forced result of 0 ends a capture with that code and nothing else: no match, no data
// packet, no enrollment, although a finger lies on the sensor.
TEST_F(ModuleTest, ForcedZeroResultEndsACaptureWithoutEffect) {
    const ReplyCase cases[] = {
        {"1:N", "F5 0C 00 00 00 00 0C F5", "F5 0C 00 00 00 00 0C F5"},
        {"1:1", "F5 0B 00 01 00 00 0A F5", "F5 0B 00 01 00 00 0A F5"},
        {"feature", "F5 23 00 00 00 00 23 F5", "F5 23 00 00 00 00 23 F5"},
        {"image", "F5 24 00 00 00 00 24 F5", "F5 24 28 28 00 00 24 F5"},
        {"enrollment of user 7", "F5 01 00 07 01 00 07 F5", "F5 01 00 00 00 00 01 F5"},
    };
    for (const auto& c : cases) {
        m = K4Module();
        SetUp();
        // Makes the 1:1 case conclusive. Its reply alone looks just like a hit, but a real hit
        // would be followed by the 0x0A role frame.
        m.Settings().roleAfterMatch = true;
        m.ForceResult(RESULT_OK);
        EXPECT_EQ(Send(c.command), c.reply) << c.what;
        EXPECT_FALSE(m.EnrollmentRunning()) << c.what;
        // An enrollment that went on regardless would have stored user 7 as a third user.
        EXPECT_EQ(m.Users().size(), 2u) << c.what;
    }
}

// TakeOutput is used here because it keeps byte runs and rate switches as separate entries in
// order. The reply has to come before the switch, or a host still listening at the old rate
// couldn't read it.
TEST_F(ModuleTest, BaudChangeRepliesAtTheOldRateThenSwitches) {
    m.Feed(Bytes("F5 21 00 04 01 00 24 F5"));  // 57600, for good
    auto out = m.TakeOutput();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, SimOutput::Bytes);
    EXPECT_EQ(Hex(out[0].bytes), "F5 21 00 04 00 00 25 F5");
    EXPECT_EQ(out[1].kind, SimOutput::SwitchRate);
    EXPECT_EQ(BaudRateOfCode(out[1].baudCode), 57600u);
    EXPECT_EQ(m.BaudCode(), 4);
    EXPECT_EQ(m.PermanentBaudCode(), 4);

    // Confirmed with another code: the module runs at the code it confirmed.
    m.Settings().baudConfirmCode = 8;
    // P3 = 0 makes the change temporary, so the permanent code stays 4 while the module moves to
    // code 8. The host asked for code 1, and P2 of the reply tells it which code was really taken.
    m.Feed(Bytes("F5 21 00 01 00 00 20 F5"));
    out = m.TakeOutput();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Hex(out[0].bytes), "F5 21 00 08 00 00 29 F5");
    EXPECT_EQ(BaudRateOfCode(out[1].baudCode), 921600u);
    EXPECT_EQ(m.PermanentBaudCode(), 4);

    // Refused: P2 keeps the code in force and nothing switches.
    m.Settings().baudConfirmCode = 0;
    m.Settings().baudFail = true;
    m.Feed(Bytes("F5 21 00 05 00 00 24 F5"));
    out = m.TakeOutput();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Hex(out[0].bytes), "F5 21 00 08 01 00 28 F5");
    m.Settings().baudFail = false;
    // With the forced failure off again, an unknown code is refused in the same form: P2 holds 08,
    // the code in force, not the 09 asked for.
    EXPECT_EQ(Send("F5 21 00 09 00 00 28 F5"), "F5 21 00 08 01 00 28 F5");  // no such code
}

TEST_F(ModuleTest, FramesAreFoundAmongNoise) {
    // Stray bytes, a frame cut short by a new start mark, a frame with a wrong check byte:
    // only the whole, valid frames are answered.
    EXPECT_EQ(Send("00 13 F5 09 00 F5 09 00 00 00 00 09 F5"), "F5 09 00 02 00 00 0B F5");
    // The right check byte would be 09. The frame gets no error reply, and the good frame sent
    // next shows that the parser has recovered.
    EXPECT_EQ(Send("F5 09 00 00 00 00 08 F5"), "");
    EXPECT_EQ(Send("F5 09 00 00 00 00 09 F5"), "F5 09 00 02 00 00 0B F5");
    // Byte 5 is not covered by the check byte of a command.
    EXPECT_EQ(Send("F5 09 00 00 00 33 09 F5"), "F5 09 00 02 00 00 0B F5");
    // One byte at a time.
    for (uint8_t b : Bytes("F5 09 00 00 00 00 09 F5")) m.Feed(b);
    EXPECT_EQ(Hex(m.TakeBytes()), "F5 09 00 02 00 00 0B F5");
    // Counts the valid frames: one after the noise, one after the bad check byte, one with 33 in
    // byte 5 and one fed byte by byte. The frame with the wrong check byte is not counted.
    EXPECT_EQ(m.FramesReceived(), 4u);
}

TEST_F(ModuleTest, SwitchPacketIsTakenWithoutReply) {
    // This packet ends in a two-byte sum, not an XOR: 01 + 00 + 04 + CC + 00 = 00 D1, taken over
    // the bytes after the four FF. With nothing sent back, the request counter is the sign that it
    // was accepted.
    EXPECT_EQ(Send("EF 01 FF FF FF FF 01 00 04 CC 00 00 D1"), "");
    EXPECT_EQ(m.SwitchRequests(), 1u);
    EXPECT_EQ(Send("EF 01 FF FF FF FF 01 00 04 CC 00 00 D2"), "");  // wrong sum: ignored
    EXPECT_EQ(m.SwitchRequests(), 1u);
    EXPECT_EQ(Send("F5 09 00 00 00 00 09 F5"), "F5 09 00 02 00 00 0B F5");
    // A byte 0xEF that starts no packet is skipped like any other stray byte.
    EXPECT_EQ(Send("EF F5 09 00 00 00 00 09 F5"), "F5 09 00 02 00 00 0B F5");
}

TEST_F(ModuleTest, FaultsApplyToTheNextReplyOnly) {
    m.InjectFault(SimFault::Noise);
    m.Feed(Bytes("F5 09 00 00 00 00 09 F5"));
    auto bytes = m.TakeBytes();
    // Keeps the subtraction below from wrapping round and proves that some noise was sent. The
    // test doesn't fix its length, so the reply is found by counting 8 bytes back from the end.
    ASSERT_GT(bytes.size(), 8u);
    const size_t noise = bytes.size() - 8;
    // Noise without F5 can't be taken for the start of a frame, so a host that skips to the next
    // start mark finds the real reply.
    for (size_t i = 0; i < noise; ++i) EXPECT_NE(bytes[i], 0xF5);
    EXPECT_EQ(Hex({bytes.begin() + static_cast<long>(noise), bytes.end()}),
              "F5 09 00 02 00 00 0B F5");

    m.InjectFault(SimFault::BadChecksum);
    bytes = Bytes(Send("F5 09 00 00 00 00 09 F5"));
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_FALSE(IsValidReplyHeader(bytes.data()));

    m.InjectFault(SimFault::Drop);
    EXPECT_EQ(Send("F5 04 00 02 00 00 06 F5"), "");
    EXPECT_EQ(m.Users().count(2), 0u);  // the command itself was carried out

    m.ForceResult(0x12);
    // The forced code replaces the answer of a command that captures nothing, too, and the count
    // in P2 is 0. The same command afterwards reports 1 user, as user 2 was deleted above.
    EXPECT_EQ(Send("F5 09 00 00 00 00 09 F5"), "F5 09 00 00 12 00 1B F5");
    EXPECT_EQ(Send("F5 09 00 00 00 00 09 F5"), "F5 09 00 01 00 00 08 F5");

    m.InjectFault(SimFault::HangUp);
    m.Feed(Bytes("F5 09 00 00 00 00 09 F5"));
    const auto out = m.TakeOutput();
    ASSERT_EQ(out.size(), 2u);
    // The reply breaks off after 4 of its 8 bytes, and the hang-up follows as a separate output
    // entry.
    EXPECT_EQ(Hex(out[0].bytes), "F5 09 00 01");
    EXPECT_EQ(out[1].kind, SimOutput::HangUp);
}

TEST_F(ModuleTest, CalibrationFailureCode) {
    m.Settings().calibrationResult = 0x85;
    EXPECT_EQ(Send("F5 80 00 00 00 00 80 F5"), "F5 80 00 00 85 00 05 F5");
}

// Time moves through Advance alone, so the waits are exact and the test doesn't sleep. With a wait
// set and no finger present, a capture command stays silent until a finger comes or its deadline
// passes.
TEST_F(ModuleTest, CaptureWaitsForTheFinger) {
    using namespace std::chrono_literals;
    m.Settings().captureWait = 1000ms;
    m.SetFinger(SimFinger::NoFinger());
    const auto t0 = K4Module::Clock::time_point{} + 10s;
    // Sets the module's clock before the command, because the deadline is counted from the last
    // time it was given: t0 + 1000 ms.
    m.Advance(t0);
    EXPECT_EQ(Send("F5 0C 00 00 00 00 0C F5"), "");
    ASSERT_TRUE(m.NextDeadline());
    EXPECT_EQ(*m.NextDeadline(), t0 + 1000ms);
    m.Advance(t0 + 500ms);
    EXPECT_EQ(Hex(m.TakeBytes()), "");
    // Placing the finger finishes the waiting capture at once, without another Advance, and clears
    // the deadline.
    m.SetFinger(SimFinger::OfUser(2));
    EXPECT_EQ(Hex(m.TakeBytes()), "F5 0C 00 02 03 00 0D F5");
    EXPECT_FALSE(m.NextDeadline());

    m.SetFinger(SimFinger::NoFinger());
    // This capture starts at t0 + 500 ms, the module's current time, so it runs out at t0 + 1500
    // ms: still silent at 1499 and answered with code 08 at 1500.
    EXPECT_EQ(Send("F5 23 00 00 00 00 23 F5"), "");
    m.Advance(t0 + 1499ms);
    EXPECT_EQ(Hex(m.TakeBytes()), "");
    m.Advance(t0 + 1500ms);
    EXPECT_EQ(Hex(m.TakeBytes()), "F5 23 00 00 08 00 2B F5");

    // A new command abandons a capture in progress.
    EXPECT_EQ(Send("F5 24 00 00 00 00 24 F5"), "");
    EXPECT_EQ(Send("F5 09 00 00 00 00 09 F5"), "F5 09 00 02 00 00 0B F5");
    // Well past t0 + 2500 ms, when the abandoned image capture would have timed out with a reply.
    m.Advance(t0 + 5s);
    EXPECT_EQ(Hex(m.TakeBytes()), "");
}

TEST(ModuleStore, SavesAndLoads) {
    K4Module a;
    ASSERT_TRUE(a.AddUser(5, 2, 5));
    // Values at the edge: 65535 is the highest user number, and 0x80000001 would not fit a signed
    // 32-bit integer, so saving and loading must treat it as unsigned.
    ASSERT_TRUE(a.AddUser(65535, 3, 0x80000001u));
    EXPECT_FALSE(a.AddUser(5, 1, 1));
    EXPECT_FALSE(a.AddUser(0, 1, 1));
    EXPECT_FALSE(a.AddUser(6, 4, 1));
    K4Module b;
    std::string error;
    ASSERT_TRUE(b.LoadStore(a.SaveStore(), &error)) << error;
    EXPECT_EQ(b.Users(), a.Users());
}

// The texts cover a missing header, user numbers just outside 1 to 65535, a role above 3, a field
// too few or too many, a finger number of 2^32 or below zero, and a user listed twice.
TEST(ModuleStore, RefusesMalformedFiles) {
    const char* bad[] = {
        "",
        "users\n1 1 1\n",
        "K4SIM-STORE 1\n0 1 1\n",
        "K4SIM-STORE 1\n65536 1 1\n",
        "K4SIM-STORE 1\n1 4 1\n",
        "K4SIM-STORE 1\n1 1\n",
        "K4SIM-STORE 1\n1 1 1 1\n",
        "K4SIM-STORE 1\n1 1 4294967296\n",
        "K4SIM-STORE 1\n1 1 -1\n",
        "K4SIM-STORE 1\n1 1 1\n1 2 2\n",
    };
    for (const char* text : bad) {
        K4Module m;
        // A stored user shows whether a refused text has touched the store. The last text matters
        // most here: its first line is valid, so adding users while reading would leave two.
        ASSERT_TRUE(m.AddUser(9, 1, 9));
        std::string error;
        EXPECT_FALSE(m.LoadStore(text, &error)) << text;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(m.Users().size(), 1u) << "the store is unchanged after " << text;
    }
}

TEST(ModuleControl, CommandsChangeTheModule) {
    K4Module m;
    struct {
        const char* line;
        bool ok;
    } cases[] = {
        {"finger 3", true},       {"finger 0", false},
        {"finger none", true},    {"fault noise", true},
        {"fault smoke", false},   {"result 0x12", true},
        {"result 256", false},    {"image 360x360", true},
        {"image 364x364", false}, {"mode MOFN", true},
        {"mode 4C4R", false},     {"times 20", true},
        {"times 2", false},       {"calibrate 0x85", true},
        {"verify off", true},     {"verify complement 0x0F", true},
        {"baud confirm 8", true}, {"user add 3 2", true},
        {"user add 3 2", false},  {"user add 4 4", false},
        {"liftcheck on", true},   {"wait 250", true},
        {"bogus", false},
    };
    // The lines run in order on one module. That is why the second "user add 3 2" fails, and why
    // the values checked below are those of the accepted lines, not of refused ones such as "image
    // 364x364" or "times 2".
    for (const auto& c : cases) EXPECT_EQ(ApplyControl(m, c.line).ok, c.ok) << c.line;
    EXPECT_EQ(m.Settings().imageWidth, 360u);
    EXPECT_EQ(m.Settings().mode, ENROLL_MODE_MOFN);
    EXPECT_EQ(m.Settings().captureTimes, 20u);
    EXPECT_EQ(m.Settings().calibrationResult, 0x85);
    EXPECT_FALSE(m.Settings().verifySupported);
    EXPECT_EQ(m.Settings().verifyComplementMask, 0x0F);
    EXPECT_EQ(m.Settings().baudConfirmCode, 8);
    EXPECT_TRUE(m.Settings().liftCheck);
    EXPECT_EQ(m.Settings().captureWait.count(), 250);
    ASSERT_EQ(m.Users().count(3), 1u);
    EXPECT_EQ(m.Users().at(3).role, 2);
    // Quitting is reported in the result for the caller to act on; the module still takes the
    // commands that follow.
    EXPECT_TRUE(ApplyControl(m, "quit").quit);
    // Without this, the pending noise and forced code would spoil the frames checked below. The
    // store is kept: "role 3" at the end still finds user 3 with role 2.
    ASSERT_TRUE(ApplyControl(m, "clear").ok);  // the fault and the result above

    ASSERT_TRUE(ApplyControl(m, "send 0x06 0 0 0").ok);
    EXPECT_EQ(Hex(m.TakeBytes()), "F5 06 00 00 00 00 06 F5");
    // Raw bytes go out as given, check byte included, and the spaces between pairs are optional. A
    // lone digit, as in "F5 0", is refused.
    ASSERT_TRUE(ApplyControl(m, "raw F50A 00 03 02 00 0B F5").ok);
    EXPECT_EQ(Hex(m.TakeBytes()), "F5 0A 00 03 02 00 0B F5");
    EXPECT_FALSE(ApplyControl(m, "raw F5 0").ok);
    ASSERT_TRUE(ApplyControl(m, "role 3").ok);
    EXPECT_EQ(Hex(m.TakeBytes()), "F5 0A 00 03 02 00 0B F5");
}

}  // namespace
}  // namespace k4
