// The rule that drives an enrollment: the first frame of each mode, the step after each reply,
// and whole exchanges played reply by reply.
#include "protocol/enroll_step.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/frame.h"
#include "protocol/vocabulary.h"

namespace k4::test {
namespace {

using Action = EnrollStep::Action;

// Gives each action a readable name, so a failed EXPECT_STREQ prints "Send" against "Wait" instead
// of bare enum values. The "?" is reached only by a value outside the listed ones.
const char* ActionName(Action a) {
    switch (a) {
        case Action::Send:
            return "Send";
        case Action::Wait:
            return "Wait";
        case Action::Done:
            return "Done";
        case Action::Failed:
            return "Failed";
        case Action::Other:
            return "Other";
    }
    return "?";
}

// The modes that the first-frame test and the refusal test loop over. A mode left out of this list
// gets neither check, so a new mode belongs here as well as in the case tables below.
constexpr int kAllModes[] = {ENROLL_MODE_1C3R, ENROLL_MODE_3C3R, ENROLL_MODE_2C2R, ENROLL_MODE_MOFN,
                             ENROLL_MODE_NONE, ENROLL_MODE_1CNR, ENROLL_MODE_NCNR};

// The code can be omitted for actions that send nothing, because ExpectStep looks at it only when
// the action is Send.
struct Want {
    Action action;
    uint8_t code = 0;  // the frame to send, for Send
};

// Compares the action by name and the code only for Send. What a Wait, Done, Failed or Other step
// carries in its code field is therefore left open by these tests.
void ExpectStep(const EnrollStep& step, const Want& e) {
    EXPECT_STREQ(ActionName(step.action), ActionName(e.action));
    if (e.action == Action::Send) {
        EXPECT_EQ(step.code, e.code);
    }
}

TEST(EnrollStepTest, FirstFrameOfEachMode) {
    for (int mode : kAllModes) {
        SCOPED_TRACE(mode);
        // 2C2R alone opens with the second command; its two captures are answered by 0x02 and then
        // 0x03, so 0x01 never appears in its exchange.
        EXPECT_EQ(EnrollFirstCode(mode),
                  mode == ENROLL_MODE_2C2R ? CMD_ENROLL_SECOND : CMD_ENROLL_FIRST);
    }
}

// Asks about each reply in isolation, even a second reply in modes whose exchanges below go from
// 0x01 straight to 0x03. Those pairs expect Wait, so an unexpected success neither sends a frame
// nor ends the enrollment.
TEST(EnrollStepTest, StepAfterEachSuccessfulCapture) {
    const Want wait{Action::Wait};
    struct Case {
        int mode;
        Want afterFirst;   // reply 0x01, result 0
        Want afterSecond;  // reply 0x02, result 0
    };
    const Case cases[] = {
        {ENROLL_MODE_1C3R, wait, wait},
        {ENROLL_MODE_3C3R, {Action::Send, CMD_ENROLL_SECOND}, {Action::Send, CMD_ENROLL_THIRD}},
        {ENROLL_MODE_2C2R, wait, {Action::Send, CMD_ENROLL_THIRD}},
        {ENROLL_MODE_MOFN, {Action::Send, CMD_ENROLL_FIRST}, wait},
        {ENROLL_MODE_NONE, wait, wait},
        {ENROLL_MODE_1CNR, wait, wait},
        {ENROLL_MODE_NCNR, {Action::Send, CMD_ENROLL_FIRST}, wait},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        ExpectStep(NextEnrollStep(c.mode, CMD_ENROLL_FIRST, RESULT_OK), c.afterFirst);
        ExpectStep(NextEnrollStep(c.mode, CMD_ENROLL_SECOND, RESULT_OK), c.afterSecond);
        // The third reply ends every enrollment.
        ExpectStep(NextEnrollStep(c.mode, CMD_ENROLL_THIRD, RESULT_OK), {Action::Done});
    }
}

// The reply's code has to be looked at before its result: RESULT_TIMEOUT fails the enrollment
// under CMD_ENROLL_FIRST, but is Other under CMD_MATCH_ANY.
TEST(EnrollStepTest, RefusalsFailAndOtherRepliesAreNotOfTheEnrollment) {
    struct Case {
        uint8_t code;
        uint8_t result;
        Action action;
    };
    const Case cases[] = {
        {CMD_ENROLL_FIRST, RESULT_LIFT_FINGER, Action::Failed},
        {CMD_ENROLL_FIRST, RESULT_TIMEOUT, Action::Failed},
        {CMD_ENROLL_SECOND, RESULT_FAILED, Action::Failed},
        {CMD_ENROLL_THIRD, RESULT_USER_EXISTS, Action::Failed},
        {CMD_ENROLL_THIRD, RESULT_MEMORY_FULL, Action::Failed},
        {0x00, RESULT_OK, Action::Other},
        {CMD_DELETE_USER, RESULT_OK, Action::Other},
        {CMD_USER_ROLE, 2, Action::Other},
        // A reply of another command that carries a result code is no enrollment failure.
        {CMD_MATCH_ANY, RESULT_TIMEOUT, Action::Other},
        {CMD_READ_VERSION, RESULT_FAILED, Action::Other},
    };
    // Every case runs in every mode, 7 times 10 combinations, because neither a refusal nor a
    // foreign reply may depend on the mode.
    for (int mode : kAllModes) {
        for (const Case& c : cases) {
            // The casts to int make the bytes print as numbers, not characters. The mode is
            // written before std::hex and so stays decimal.
            SCOPED_TRACE(testing::Message() << "mode " << mode << " reply 0x" << std::hex
                                            << int(c.code) << " result 0x" << int(c.result));
            ExpectStep(NextEnrollStep(mode, c.code, c.result), {c.action});
        }
    }
}

// NextEnrollStep is given only the mode and the current reply, no history, so this test plays
// whole sequences to show that the single steps add up. For MOFN, the opening 0x01 plus one more
// after each of three 0x01 replies makes four frames sent; the 0x03 then ends it.
TEST(EnrollStepTest, WholeExchangesSendTheFramesOfEachMode) {
    struct Reply {
        uint8_t code;
        // Defaults to success, so {0x01} in the tables is a good capture and only refusals and
        // stray replies spell out a result.
        uint8_t result = RESULT_OK;
    };
    struct Case {
        const char* name;
        int mode;
        std::vector<Reply> replies;  // the module's replies, in order
        std::vector<uint8_t> sent;   // the frames the host sends, the first one included
        Action end;
    };
    const Case cases[] = {
        {"1C3R: the module captures three times on its own",
         ENROLL_MODE_1C3R,
         {{0x01}, {0x02}, {0x03}},
         {0x01},
         Action::Done},
        {"3C3R: a command for each capture",
         ENROLL_MODE_3C3R,
         {{0x01}, {0x02}, {0x03}},
         {0x01, 0x02, 0x03},
         Action::Done},
        {"2C2R: two commands, two captures",
         ENROLL_MODE_2C2R,
         {{0x02}, {0x03}},
         {0x02, 0x03},
         Action::Done},
        {"MOFN: 0x01 again after each 0x01",
         ENROLL_MODE_MOFN,
         {{0x01}, {0x01}, {0x01}, {0x03}},
         {0x01, 0x01, 0x01, 0x01},
         Action::Done},
        {"1CNR: one command, the module replies 0x01 until it is done",
         ENROLL_MODE_1CNR,
         {{0x01}, {0x01}, {0x01}, {0x01}, {0x03}},
         {0x01},
         Action::Done},
        {"NCNR: 0x01 again after each 0x01",
         ENROLL_MODE_NCNR,
         {{0x01}, {0x01}, {0x03}},
         {0x01, 0x01, 0x01},
         Action::Done},
        {"1C3R: a stray reply in between is passed over",
         ENROLL_MODE_1C3R,
         {{0x01}, {CMD_MATCH_ANY, RESULT_TIMEOUT}, {0x02}, {0x03}},
         {0x01},
         Action::Done},
        {"3C3R: the second capture is refused",
         ENROLL_MODE_3C3R,
         {{0x01}, {0x02, RESULT_LIFT_FINGER}},
         {0x01, 0x02},
         Action::Failed},
        {"2C2R: the first capture times out",
         ENROLL_MODE_2C2R,
         {{0x02, RESULT_TIMEOUT}},
         {0x02},
         Action::Failed},
        {"NCNR: the user exists at the end",
         ENROLL_MODE_NCNR,
         {{0x01}, {0x01}, {0x03, RESULT_USER_EXISTS}},
         {0x01, 0x01, 0x01},
         Action::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The opening frame comes from EnrollFirstCode, not from a reply, so it is put in before
        // the loop.
        std::vector<uint8_t> sent{EnrollFirstCode(c.mode)};
        // Starts as a value that no case expects at its end, so a case with no replies could not
        // pass by accident.
        Action last = Action::Other;
        size_t read = 0;
        for (const Reply& r : c.replies) {
            ++read;
            const EnrollStep step = NextEnrollStep(c.mode, r.code, r.result);
            last = step.action;
            // Wait and Other both add nothing to the sent frames and let the loop go on, which is
            // how the stray reply in the 1C3R case is passed over.
            if (step.action == Action::Send)
                sent.push_back(step.code);
            if (step.action == Action::Done || step.action == Action::Failed)
                break;
        }
        // Catches an exchange that stops too early; one that fails to stop is caught by the last
        // action, which would then be neither Done nor Failed.
        EXPECT_EQ(read, c.replies.size()) << "the exchange ended before its last reply";
        EXPECT_EQ(sent, c.sent);
        EXPECT_STREQ(ActionName(last), ActionName(c.end));
    }
}

}  // namespace
}  // namespace k4::test
