// Enrollment in every mode, with the host's side scripted: each step is a frame the host sends
// and the replies the module gives to it.
#include <gtest/gtest.h>

#include "sim/k4_module.h"
#include "tests/support/fake_host.h"

namespace k4 {
namespace {

using test::Hex;

std::string F(int code, int p1, int p2, int p3) {
    const CommandFrame f = MakeCommandFrame(code, p1, p2, p3);
    return Hex({f.begin(), f.end()});
}

// Replies of the module, one per entry (all enrollment replies are plain frames).
std::vector<std::string> Frames(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> out;
    for (size_t i = 0; i + FRAME_SIZE <= bytes.size(); i += FRAME_SIZE)
        out.push_back(Hex({bytes.begin() + static_cast<long>(i),
                           bytes.begin() + static_cast<long>(i + FRAME_SIZE)}));
    EXPECT_EQ(bytes.size() % FRAME_SIZE, 0u);
    return out;
}

struct Step {
    std::string host;
    std::vector<std::string> replies;
};

struct ModeCase {
    const char* name;
    int mode;
    unsigned times;
    std::vector<Step> steps;
};

const std::string kZero1 = F(0x01, 0, 0, 0), kZero2 = F(0x02, 0, 0, 0), kZero3 = F(0x03, 0, 0, 0);
const std::string kOk1 = F(0x01, 0, 0, 0), kOk2 = F(0x02, 0, 0, 0), kDone7 = F(0x03, 0, 7, 0);

class EnrollTest : public ::testing::Test {
  protected:
    std::vector<std::string> Send(const std::string& hex) {
        m.Feed(test::Bytes(hex));
        return Frames(m.TakeBytes());
    }
    void Run(const ModeCase& c) {
        SCOPED_TRACE(c.name);
        m = K4Module();
        ASSERT_TRUE(m.SetMode(c.mode));
        ASSERT_TRUE(m.SetCaptureTimes(c.times));
        m.SetFinger(SimFinger::OfUser(7));
        for (const Step& s : c.steps) EXPECT_EQ(Send(s.host), s.replies) << "after " << s.host;
        ASSERT_EQ(m.Users().count(7), 1u);
        EXPECT_EQ(m.Users().at(7).role, 2);
        EXPECT_FALSE(m.EnrollmentRunning());
        // The enrolled finger matches user 7, and the user is counted.
        EXPECT_EQ(Send("F5 0B 00 07 00 00 0C F5"), std::vector<std::string>{F(0x0B, 0, 7, 0)});
        EXPECT_EQ(Send("F5 09 00 00 00 00 09 F5"), std::vector<std::string>{F(0x09, 0, 1, 0)});
    }
    K4Module m;
};

TEST_F(EnrollTest, EveryModeExchange) {
    const std::string start1 = F(0x01, 0, 7, 2), start2 = F(0x02, 0, 7, 2);
    const ModeCase cases[] = {
        {"1C3R: the module answers 0x01, 0x02, 0x03 by itself",
         ENROLL_MODE_1C3R,
         3,
         {{start1, {kOk1, kOk2, kDone7}}}},
        {"3C3R: each step answered",
         ENROLL_MODE_3C3R,
         3,
         {{start1, {kOk1}}, {kZero2, {kOk2}}, {kZero3, {kDone7}}}},
        {"2C2R: starts with 0x02", ENROLL_MODE_2C2R, 3, {{start2, {kOk2}}, {kZero3, {kDone7}}}},
        {"MOFN: P2 counts the captures",
         ENROLL_MODE_MOFN,
         4,
         {{start1, {F(0x01, 0, 1, 0)}},
          {kZero1, {F(0x01, 0, 2, 0)}},
          {kZero1, {F(0x01, 0, 3, 0)}},
          {kZero1, {kDone7}}}},
        {"NCNR: the host asks for every capture",
         ENROLL_MODE_NCNR,
         3,
         {{start1, {kOk1}}, {kZero1, {kOk1}}, {kZero1, {kDone7}}}},
        {"1CNR: the module goes on by itself",
         ENROLL_MODE_1CNR,
         5,
         {{start1, {kOk1, kOk1, kOk1, kOk1, kDone7}}}},
    };
    for (const auto& c : cases) Run(c);
}

TEST_F(EnrollTest, CaptureTimesSetByTheHostApply) {
    m.SetFinger(SimFinger::OfUser(7));
    Send("F5 3F 00 00 05 00 3A F5");  // 1CNR
    Send("F5 3F 00 03 04 00 38 F5");  // 4 captures
    EXPECT_EQ(Send(F(0x01, 0, 7, 1)), (std::vector<std::string>{kOk1, kOk1, kOk1, kDone7}));
}

TEST_F(EnrollTest, RefusedAtTheFirstFrame) {
    ASSERT_TRUE(m.AddUser(7, 1, 70));
    m.SetFinger(SimFinger::OfUser(8));
    EXPECT_EQ(Send(F(0x01, 0, 7, 1)), std::vector<std::string>{F(0x01, 0, 0, 7)});  // exists
    EXPECT_EQ(Send(F(0x01, 0, 8, 0)), std::vector<std::string>{F(0x01, 0, 0, 1)});  // role 0
    EXPECT_EQ(Send(F(0x01, 0, 8, 4)), std::vector<std::string>{F(0x01, 0, 0, 1)});  // role 4
    EXPECT_EQ(Send(F(0x01, 0, 0, 1)), std::vector<std::string>{F(0x01, 0, 0, 1)});  // user 0
    m.Settings().capacity = 1;
    EXPECT_EQ(Send(F(0x01, 0, 8, 1)), std::vector<std::string>{F(0x01, 0, 0, 4)});  // full
    m.Settings().capacity = 10;
    m.SetFinger(SimFinger::NoFinger());
    EXPECT_EQ(Send(F(0x01, 0, 8, 1)), std::vector<std::string>{F(0x01, 0, 0, 8)});  // no finger
    // In 1C3R, 0x02 and 0x03 start nothing.
    EXPECT_EQ(Send(kZero3), std::vector<std::string>{F(0x03, 0, 0, 1)});
    EXPECT_EQ(m.Users().size(), 1u);
}

TEST_F(EnrollTest, FailuresPartWay) {
    ASSERT_TRUE(m.SetMode(ENROLL_MODE_3C3R));
    m.SetFinger(SimFinger::OfUser(7));
    EXPECT_EQ(Send(F(0x01, 0, 7, 1)), std::vector<std::string>{kOk1});
    m.SetFinger(SimFinger::NoFinger());
    EXPECT_EQ(Send(kZero2), std::vector<std::string>{F(0x02, 0, 0, 8)});
    // The enrollment is over: a late 0x03 continues nothing.
    m.SetFinger(SimFinger::OfUser(7));
    EXPECT_EQ(Send(kZero3), std::vector<std::string>{F(0x03, 0, 0, 1)});
    EXPECT_TRUE(m.Users().empty());

    // Another finger on a later capture fails the homology check.
    EXPECT_EQ(Send(F(0x01, 0, 7, 1)), std::vector<std::string>{kOk1});
    m.SetFinger(SimFinger::OfUser(9));
    EXPECT_EQ(Send(kZero2), std::vector<std::string>{F(0x02, 0, 0, 1)});

    // Another command in between abandons the enrollment.
    m.SetFinger(SimFinger::OfUser(7));
    EXPECT_EQ(Send(F(0x01, 0, 7, 1)), std::vector<std::string>{kOk1});
    EXPECT_EQ(Send("F5 09 00 00 00 00 09 F5"), std::vector<std::string>{F(0x09, 0, 0, 0)});
    EXPECT_EQ(Send(kZero2), std::vector<std::string>{F(0x02, 0, 0, 1)});

    // A forced result fails the step it falls on.
    EXPECT_EQ(Send(F(0x01, 0, 7, 1)), std::vector<std::string>{kOk1});
    m.ForceResult(RESULT_MEMORY_FULL);
    EXPECT_EQ(Send(kZero2), std::vector<std::string>{F(0x02, 0, 0, 4)});
    EXPECT_TRUE(m.Users().empty());
}

TEST_F(EnrollTest, LiftFingerBetweenCaptures) {
    m.Settings().liftCheck = true;
    ASSERT_TRUE(m.SetMode(ENROLL_MODE_MOFN));
    m.SetFinger(SimFinger::OfUser(7));
    EXPECT_EQ(Send(F(0x01, 0, 7, 1)), std::vector<std::string>{F(0x01, 0, 1, 0)});
    // The finger stayed on the sensor: 0x17 in reply 0x01, and the enrollment ends.
    EXPECT_EQ(Send(kZero1), std::vector<std::string>{F(0x01, 0, 0, 0x17)});
    EXPECT_FALSE(m.EnrollmentRunning());

    EXPECT_EQ(Send(F(0x01, 0, 7, 1)), std::vector<std::string>{F(0x01, 0, 1, 0)});
    m.LiftFinger();
    EXPECT_EQ(Send(kZero1), std::vector<std::string>{F(0x01, 0, 2, 0)});
    m.LiftFinger();
    EXPECT_EQ(Send(kZero1), std::vector<std::string>{kDone7});

    // 1C3R goes on by itself, so a finger left in place fails the second capture at once.
    ASSERT_TRUE(m.SetMode(ENROLL_MODE_1C3R));
    m.SetFinger(SimFinger::OfUser(8));
    EXPECT_EQ(Send(F(0x01, 0, 8, 1)), (std::vector<std::string>{kOk1, F(0x02, 0, 0, 0x17)}));
}

TEST_F(EnrollTest, SelfDrivenCapturesWaitForTheFingerToReturn) {
    using namespace std::chrono_literals;
    const auto t0 = K4Module::Clock::time_point{} + 1s;
    m.Advance(t0);
    m.Settings().liftCheck = true;
    m.Settings().captureWait = 2000ms;
    ASSERT_TRUE(m.SetMode(ENROLL_MODE_1CNR));
    m.SetFinger(SimFinger::OfUser(7));
    EXPECT_EQ(Send(F(0x01, 0, 7, 1)), std::vector<std::string>{kOk1});
    m.SetFinger(SimFinger::NoFinger());
    m.Advance(t0 + 1s);
    EXPECT_TRUE(m.TakeBytes().empty());
    m.SetFinger(SimFinger::OfUser(7));
    EXPECT_EQ(Frames(m.TakeBytes()), std::vector<std::string>{kOk1});
    m.LiftFinger();
    EXPECT_EQ(Frames(m.TakeBytes()), std::vector<std::string>{kDone7});
    EXPECT_EQ(m.Users().count(7), 1u);

    // Nobody places the finger again: time-out in the reply that was due.
    EXPECT_EQ(Send(F(0x01, 0, 8, 1)), std::vector<std::string>{kOk1});
    m.SetFinger(SimFinger::NoFinger());
    m.Advance(t0 + 4s);
    EXPECT_EQ(Frames(m.TakeBytes()), std::vector<std::string>{F(0x01, 0, 0, 8)});
}

TEST_F(EnrollTest, AStrangersFingerEnrollsAndThenMatches) {
    m.SetFinger({SimFinger::Unknown, 0});
    EXPECT_EQ(Send("F5 0C 00 00 00 00 0C F5"), std::vector<std::string>{F(0x0C, 0, 0, 0)});
    EXPECT_EQ(Send(F(0x01, 0, 7, 3)), (std::vector<std::string>{kOk1, kOk2, kDone7}));
    EXPECT_EQ(Send("F5 0C 00 00 00 00 0C F5"), std::vector<std::string>{F(0x0C, 0, 7, 3)});
    // A fresh stranger is not the one just enrolled.
    m.SetFinger({SimFinger::Unknown, 0});
    EXPECT_EQ(Send("F5 0C 00 00 00 00 0C F5"), std::vector<std::string>{F(0x0C, 0, 0, 0)});
}

}  // namespace
}  // namespace k4
