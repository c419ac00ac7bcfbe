// The operator's commands end to end: clicks on the window's buttons, frames over a real
// pseudo-terminal to the simulated module, its replies back through the port's monitor, and
// what the window then shows in its logs and counter and what the module now holds.
#include "tests/e2e/commands_fixture.h"

namespace k4::test {
namespace {

// Builds one numbered progress text. The format must hold exactly one %u, because n is the only
// argument passed. snprintf never writes past the 96 bytes and would cut a longer text short, so a
// much longer format would end up as a wrong expectation.
std::string Th(const char* fmt, unsigned n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

// Frames a payload the way the tests expect data packets: F5, the payload, the XOR of the payload
// bytes, F5. The payload {01, 02} becomes F5 01 02 03 F5. The markers stay out of the checksum,
// and an empty payload gives F5 00 F5. The result is 3 bytes longer than the payload, which is the
// +3 in the counter checks of the feature tests.
std::vector<uint8_t> Packet(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> packet;
    packet.reserve(payload.size() + 3);
    packet.push_back(0xF5);
    uint8_t x = 0;
    for (uint8_t b : payload) x ^= b;
    packet.insert(packet.end(), payload.begin(), payload.end());
    packet.push_back(x);
    packet.push_back(0xF5);
    return packet;
}

// ---------------------------------------------------------------- enrollment

// The status log of a successful enrollment of user id with role, in mode, taking the given
// number of captures: the host's frames and the progress texts in the order they come.
std::string EnrollLog(int mode, unsigned id, unsigned role, unsigned captures) {
    // 2C2R opens with the second enroll command and goes on with the third; the other modes here
    // open with the first.
    const uint8_t first = mode == ENROLL_MODE_2C2R ? CMD_ENROLL_SECOND : CMD_ENROLL_FIRST;
    // The id travels as high byte, then low byte: user 300 is 0x012C, so the parameters are 01 and
    // 2C, with the role in third place.
    std::string s = Sent(FrameHex(first, id >> 8, id & 0xFF, role)) + "\r\nCapture 1th time...\r\n";
    // MOFN and NCNR repeat the first command with zero parameters for each further capture; id and
    // role go out only in the opening frame.
    const std::string again = Sent(FrameHex(CMD_ENROLL_FIRST, 0, 0, 0));
    switch (mode) {
        case ENROLL_MODE_1C3R:
            // No host frame stands between these texts: in 1C3R the module sends its three replies
            // to a single command.
            s += "\r\n Capture 1 time  sucess \r\n\r\nCapture 2 time...\r\n"
                 "\r\n Capture 2 time  sucess \r\n\r\nCapture 3 time...\r\n";
            break;
        case ENROLL_MODE_3C3R:
            // Each success text is followed by the host's next command, but the texts and frames
            // do not alternate evenly: the "Capture 3 time..." prompt stands between the two
            // frames. The log is compared as one string, so this order counts.
            s += "\r\n Capture 1 time  sucess \r\n\r\nCapture 2 time...\r\n" +
                 Sent(FrameHex(CMD_ENROLL_SECOND, 0, 0, 0)) +
                 "\r\n Capture 2 time  sucess \r\n\r\nCapture 3 time...\r\n" +
                 Sent(FrameHex(CMD_ENROLL_THIRD, 0, 0, 0));
            break;
        case ENROLL_MODE_2C2R:
            // Here the host's next frame comes before the prompt for capture 2, whereas in 3C3R
            // the prompt comes before the frame.
            s += "\r\n Capture 1 time  sucess \r\n" + Sent(FrameHex(CMD_ENROLL_THIRD, 0, 0, 0)) +
                 "\r\nCapture 2 time...\r\n";
            break;
        case ENROLL_MODE_MOFN:
            // The loop covers the captures before the last one, whose success shows only as the
            // closing text. With captures = 4, k runs 1 to 3 and adds three repeated commands, so
            // with the opening frame the host sends 4.
            for (unsigned k = 1; k < captures; ++k)
                s += Th("\r\nCapture %uth time success.\r\n\r\n", k) + again +
                     Th("\r\nCapture %uth time...\r\n", k + 1);
            break;
        case ENROLL_MODE_1CNR:
            // The same rounds as in MOFN but without a host frame, since one command covers the
            // whole enrollment. The success text also differs: two leading spaces, no "time" and a
            // single line break.
            for (unsigned k = 1; k < captures; ++k)
                s += Th("\r\n  Capture %uth success.\r\n", k) +
                     Th("\r\nCapture %uth time...\r\n", k + 1);
            break;
        case ENROLL_MODE_NCNR:
            // The success text of 1CNR combined with the repeated command of MOFN. With captures =
            // 5 there are four rounds, hence 5 host frames in all.
            for (unsigned k = 1; k < captures; ++k)
                s += Th("\r\n  Capture %uth success.\r\n", k) + again +
                     Th("\r\nCapture %uth time...\r\n", k + 1);
            break;
        default:
            // ADD_FAILURE does not leave the function, so the test goes on with a string that
            // lacks the middle part and fails its comparison as well.
            ADD_FAILURE() << "no enrollment in mode " << mode;
    }
    // This ending is shared by the modes. The tests compare the window's wording byte for byte, so
    // spelling and spacing here must follow what the window prints.
    return s + "\r\n Enroll  Sucess \r\n";
}

// One row for each mode. captureTimes goes to the module in every row, but EnrollLog reads it just
// for MOFN, 1CNR and NCNR; hostFrames and replies differ where the module answers one command
// several times.
struct EnrollCase {
    const char* name;
    int mode;
    unsigned captureTimes;  // the module's setting (MOFN, 1CNR, NCNR)
    size_t hostFrames;      // frames the host sends for the whole enrollment
    size_t replies;         // replies the module sends
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EnrollCase. It then reports the case by name instead of dumping the bytes of the struct.
void PrintTo(const EnrollCase& c, std::ostream* os) {
    *os << c.name;
}

// CommandsTest is a plain fixture, so the parameter interface is mixed in here to give GetParam()
// without changing the fixture for the other tests.
class EnrollModeTest : public CommandsTest, public ::testing::WithParamInterface<EnrollCase> {};

// Enrolls user 300 through the window and compares three views of the same exchange: the host's
// status log, the frames the module logged, and the module's stored users. An id above 255 makes
// both id bytes count.
TEST_P(EnrollModeTest, RunsToSuccessWithTheExchangesOfItsMode) {
    const EnrollCase& c = GetParam();
    SimPtyOptions opt = DefaultOptions();
    // The module's mode is set directly here and the window's through its list below. Both must
    // name the same mode, or the two ends would run different exchanges.
    opt.module.mode = c.mode;
    opt.module.captureTimes = c.captureTimes;
    opt.finger = SimFinger::OfUser(300);  // the new user's own finger
    ASSERT_NO_FATAL_FAILURE(StartOpen(opt));

    ASSERT_TRUE(ChooseIn(IDC_COMBO_REGMODE, c.name));
    ASSERT_TRUE(ChooseIn(IDC_COMBO_ROLE, "3"));
    ASSERT_NO_FATAL_FAILURE(TypeId("300"));
    // Drops the detection query logged when the port opened. Without this, ModuleFrames() would
    // start with one frame more than SentFrames() and the comparison below would fail.
    ForgetSimLog();
    Click(IDC_BTN_REG_USER);

    const std::string expected = EnrollLog(c.mode, 300, 3, c.captureTimes);
    // The closing text marks the end of the exchange; the logs and counts below are compared only
    // after it, when no further reply is due.
    ASSERT_TRUE(WaitStatusEnds("\r\n Enroll  Sucess \r\n")) << Status();
    EXPECT_EQ(Status(), expected);
    EXPECT_EQ(SentFrames().size(), c.hostFrames);
    // Both lists hold frames as 24 characters with a trailing space, so they compare directly:
    // same frames, same order, none lost on the line.
    EXPECT_EQ(ModuleFrames(), SentFrames());
    EXPECT_EQ(CountOf(Returned(), "Return data of command "), c.replies) << Returned();
    // The final reply names the stored user: 300 is 01 2C, and the third parameter 0 is the
    // success code. Its checksum is 03 ^ 01 ^ 2C = 2E.
    EXPECT_NE(Returned().find("Return data of command 03:\r\n" + FrameHex(0x03, 0x01, 0x2C, 0)),
              std::string::npos)
        << Returned();
    EXPECT_EQ(Counter(), "8");  // the last reply refreshes before it ends
    // The capture count must be back at 0, or the next enrollment would start counting from where
    // this one stopped.
    EXPECT_EQ(Logic().m_nCaptureCount, 0);

    const auto users = sim->Users();
    // An ASSERT, because at(300) below throws if the user is missing.
    ASSERT_EQ(users.count(300), 1u);
    EXPECT_EQ(users.at(300), (SimUser{3, 300}));
    // The two users of DefaultOptions() plus the new one.
    EXPECT_EQ(users.size(), 3u);
}

// The last two numbers of a row are host frames and module replies. In 1C3R one command brings
// three replies and in 1CNR one brings four; in the other modes each frame has its own reply. The
// capture settings 4 and 5 differ from the fixed 3, so a window that always counted to three would
// fail.
INSTANTIATE_TEST_SUITE_P(Modes, EnrollModeTest,
                         ::testing::Values(EnrollCase{"1C3R", ENROLL_MODE_1C3R, 3, 1, 3},
                                           EnrollCase{"3C3R", ENROLL_MODE_3C3R, 3, 3, 3},
                                           EnrollCase{"2C2R", ENROLL_MODE_2C2R, 3, 2, 2},
                                           EnrollCase{"MOFN", ENROLL_MODE_MOFN, 4, 4, 4},
                                           EnrollCase{"1CNR", ENROLL_MODE_1CNR, 4, 1, 4},
                                           EnrollCase{"NCNR", ENROLL_MODE_NCNR, 5, 5, 5}),
                         [](const auto& info) { return std::string("Mode") + info.param.name; });

// The fields with defaults come last, so most rows can leave them out. The optional keeps "nothing
// forced" apart from a forced code of 0.
struct EnrollFailure {
    const char* name;
    const char* mode;
    unsigned id;
    const char* finger;  // control line for the sensor
    size_t hostFrames;   // frames the host sent before the failure
    const char* text;    // the status log ends with it
    // With this on, the module wants the finger lifted between captures. The simulated finger
    // stays where it is, so the second capture fails.
    bool liftCheck = false;
    std::optional<uint8_t> forced = {};
};

void PrintTo(const EnrollFailure& c, std::ostream* os) {
    *os << c.name;
}

class EnrollFailureTest : public CommandsTest,
                          public ::testing::WithParamInterface<EnrollFailure> {};

// Runs an enrollment into an error and checks that it leaves nothing behind: no further frame from
// the host, no new user, no capture count and no enrollment still running in the module.
TEST_P(EnrollFailureTest, ShowsTheErrorAndStoresNobody) {
    const EnrollFailure& c = GetParam();
    SimPtyOptions opt = DefaultOptions();
    // The same name selects the mode in the module here and in the window's list below, so the two
    // cannot differ within a row.
    opt.module.mode = EnrollModeFromName(c.mode);
    opt.module.liftCheck = c.liftCheck;
    ASSERT_NO_FATAL_FAILURE(StartOpen(opt));
    // The finger and the forced result are set only after the port is open, so the detection
    // exchange runs under normal conditions.
    ASSERT_TRUE(sim->Control(c.finger).ok);
    if (c.forced)
        sim->ForceResult(*c.forced);

    ASSERT_TRUE(ChooseIn(IDC_COMBO_REGMODE, c.mode));
    ASSERT_NO_FATAL_FAILURE(TypeId(QString::number(c.id)));
    Click(IDC_BTN_REG_USER);

    ASSERT_TRUE(WaitStatusEnds(c.text)) << Status();
    // The failing reply sends nothing more: the exchange ends on both sides.
    EXPECT_EQ(SentFrames().size(), c.hostFrames) << Status();
    // The module's log is not cleared in this test, so it still holds the detection query. For
    // LiftFingerMofn that makes 1 + 2 = 3 frames.
    EXPECT_EQ(ModuleFrames().size(), 1 + c.hostFrames);  // after the detection query
    EXPECT_EQ(CountOf(Status(), "Enroll  Sucess"), 0u);
    EXPECT_EQ(Logic().m_nCaptureCount, 0);
    const auto users = sim->Users();
    // Still the two users of DefaultOptions(). UserExists asks for id 1, so an overwrite would
    // leave the count at 2; the check of user 1 below covers that.
    EXPECT_EQ(users.size(), 2u);
    EXPECT_EQ(users.at(1), (SimUser{1, 1})) << "an existing user stays as he was";
    // Asks the module itself: the error text in the window does not show whether the module has
    // also dropped its half-finished enrollment.
    EXPECT_FALSE(sim->Call([](K4Module& m) { return m.EnrollmentRunning(); }));
}

// Rows that expect 1 host frame fail on the opening command, those with 2 on the second capture.
// MemoryFull forces its result, as two stored users do not fill the module. OtherCode uses a code
// without a text of its own and expects the general error.
INSTANTIATE_TEST_SUITE_P(
    Errors, EnrollFailureTest,
    ::testing::Values(
        EnrollFailure{"NoFinger", "3C3R", 5, "finger none", 1, "\r\n ERR: Time out!"},
        EnrollFailure{"UserExists", "1C3R", 1, "finger 1", 1, "\r\n ERR: User already exist!"},
        // The finger stays on the sensor: the second capture asks for it to be lifted.
        EnrollFailure{"LiftFingerMofn", "MOFN", 5, "finger 5", 2,
                      "\r\n ERR: Lift finger,Recapture!", true},
        EnrollFailure{"LiftFingerNcnr", "NCNR", 5, "finger 5", 2,
                      "\r\n ERR: Lift finger,Recapture!", true},
        // Reply 0x02 knows no lift-finger text.
        EnrollFailure{"LiftFinger3C3R", "3C3R", 5, "finger 5", 2, "\r\nERR:Unknown error!", true},
        EnrollFailure{"MemoryFull", "2C2R", 5, "finger 5", 1, "\r\n ERR: Memory full!", false,
                      RESULT_MEMORY_FULL},
        EnrollFailure{"OtherCode", "1CNR", 5, "finger 5", 1, "\r\nERR:Unknown error!", false,
                      0x33}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, EnrollmentWithoutAModeIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // Taken after the port is open, so the detection query is already counted. The final check of
    // frames + 1 then leaves room for the user count command alone.
    const uint64_t frames = sim->FramesReceived();
    ASSERT_TRUE(ChooseIn(IDC_COMBO_REGMODE, "----"));
    // The answer is queued before the click because the box opens while the click is being handled
    // and must find its answer waiting.
    window->answers.push_back(Dismiss());
    Click(IDC_BTN_REG_USER);
    ASSERT_EQ(window->BoxTexts().size(), 1u);
    EXPECT_EQ(window->BoxTexts()[0].toStdString(), "Select 'Reg Mode' or 'GetVersion'.");
    EXPECT_EQ(Logic().m_nRegMode, ENROLL_MODE_NONE);
    // The next command is the next frame the module sees.
    Click(IDC_BTN_GET_USERNUM);
    ASSERT_TRUE(WaitStatus("The number of user is: 2")) << Status();
    EXPECT_EQ(sim->FramesReceived(), frames + 1);
}

// ---------------------------------------------------------------- matching

TEST_F(CommandsTest, MatchOneAgainstTheNumberEntered) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // p1 and p2 are the number's high and low byte: 300 gives 01 and 2C. The three failing rows
    // show the same status text, so only the returned frame, with the result code in its third
    // parameter, tells them apart.
    const struct {
        const char* number;
        const char* finger;
        uint8_t p1, p2;
        std::string reply;
        std::string text;
    } cases[] = {
        {"1", "finger 1", 0, 1, FrameHex(0x0B, 0, 1, 0), "\r\n Successfully Contrast!"},
        {"2", "finger 1", 0, 2, FrameHex(0x0B, 0, 2, RESULT_FAILED),
         "\r\n fingerprints matched  failed!\r\n"},
        {"300", "finger 1", 1, 0x2C, FrameHex(0x0B, 1, 0x2C, RESULT_NO_USER),
         "\r\n fingerprints matched  failed!\r\n"},
        {"2", "finger none", 0, 2, FrameHex(0x0B, 0, 2, RESULT_TIMEOUT),
         "\r\n fingerprints matched  failed!\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " " + c.finger);
        ASSERT_TRUE(sim->Control(c.finger).ok);
        // Queued before the click, which opens the number dialog and needs the answer at once.
        AnswerUserNumber(c.number);
        Click(IDC_BTN_MATCH_ONE);
        const std::string expected = Sent(FrameHex(CMD_MATCH_ONE, c.p1, c.p2, 0)) + c.text;
        // Three rows in a row end in the same text, so this wait relies on the command clearing
        // the log first. The full comparison below would show text left over from the row before.
        ASSERT_TRUE(WaitStatusEnds(c.text)) << Status();
        EXPECT_EQ(Status(), expected);
        EXPECT_EQ(Returned(), "Return data of command 0B:\r\n" + c.reply + "\r\n");
        EXPECT_EQ(Counter(), "0");  // ended before the refresh
    }
}

TEST_F(CommandsTest, MatchOneHitFollowedByTheUserRole) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // This module sends the user's role right after a hit: two replies back to back.
    sim->Call([](K4Module& m) { m.Settings().roleAfterMatch = true; });
    // The finger must belong to the user asked for: the role follows only a hit.
    ASSERT_TRUE(sim->Control("finger 2").ok);
    AnswerUserNumber("2");
    Click(IDC_BTN_MATCH_ONE);
    // The wait is for the end of the second text, so both replies have been handled before the
    // logs are compared.
    const std::string text = "\r\n Successfully Contrast!\r\n This user role is: 2\r\n";
    ASSERT_TRUE(WaitStatusEnds(text)) << Status();
    EXPECT_EQ(Status(), Sent(FrameHex(CMD_MATCH_ONE, 0, 2, 0)) + text);
    // Two headed entries show that the second reply was read as a reply of its own, not as more of
    // the first. User 2 with role 2 gives 0A 00 02 02, whose checksum is 0A again.
    EXPECT_EQ(Returned(), "Return data of command 0B:\r\n" + FrameHex(0x0B, 0, 2, 0) +
                              "\r\nReturn data of command 0A:\r\n" + FrameHex(0x0A, 0, 2, 2) +
                              "\r\n");
    EXPECT_EQ(Counter(), "8");  // the role reply refreshes before it ends
}

TEST_F(CommandsTest, MatchOneCancelledSendsNothingAndKeepsTheLogs) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    const std::string status = Status(), returned = Returned();
    const uint64_t frames = sim->FramesReceived();
    // The button is found by its object name. The dialog must keep "ctl2" on it, or findChild
    // returns null and there is nothing to click.
    window->answers.push_back(Operate(
        [](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("ctl2"), Qt::LeftButton); }));
    Click(IDC_BTN_MATCH_ONE);
    EXPECT_EQ(Status(), status);
    EXPECT_EQ(Returned(), returned);
    Click(IDC_BTN_GET_USERNUM);
    ASSERT_TRUE(WaitStatus("The number of user is: 2")) << Status();
    // A frame sent by the cancelled command would have reached the module before this later one
    // and been counted. Checking right after the cancel would prove less, as the bytes could still
    // be under way.
    EXPECT_EQ(sim->FramesReceived(), frames + 1);
}

TEST_F(CommandsTest, MatchAnyNamesTheUserFound) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // This text is written before the outcome is known, so it opens the log in each row, hit or
    // miss.
    const std::string head =
        Sent(FrameHex(CMD_MATCH_ANY, 0, 0, 0)) + "\r\nCollecting the fingerprint...\r\n";
    // An unknown finger and no finger at all give the same failure text. The number in the success
    // text comes from the module, since the command itself carries only zeros.
    const struct {
        const char* finger;
        std::string text;
    } cases[] = {
        {"finger 2", "\r\n Successfully Contrast!\r\n The number of user is: 2\r\n"},
        {"finger 1", "\r\n Successfully Contrast!\r\n The number of user is: 1\r\n"},
        {"finger unknown", "\r\n fingerprints matched  failed!\r\n"},
        {"finger none", "\r\n fingerprints matched  failed!\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.finger);
        ASSERT_TRUE(sim->Control(c.finger).ok);
        Click(IDC_BTN_MATCH_ANY);
        ASSERT_TRUE(WaitStatusEnds(c.text)) << Status();
        EXPECT_EQ(Status(), head + c.text);
        // Exactly one header, although the loop sends several commands: the returned log starts
        // over with each one.
        EXPECT_EQ(CountOf(Returned(), "Return data of command 0C:"), 1u);
        EXPECT_EQ(Counter(), "0");
    }
}

// ---------------------------------------------------------------- deleting and counting

TEST_F(CommandsTest, DeleteOneThenAllAndCount) {
    // The steps build on each other: the module holds 2 users, then 1 after the single delete,
    // still 1 after the repeated delete, then 0. The count command between them shows that the
    // window reports the module's current number.
    ASSERT_NO_FATAL_FAILURE(StartOpen());

    Click(IDC_BTN_GET_USERNUM);
    ASSERT_TRUE(WaitStatusEnds("\r\n The number of user is: 2\r\n")) << Status();
    EXPECT_EQ(Status(),
              Sent(FrameHex(CMD_USER_COUNT, 0, 0, 0)) + "\r\n The number of user is: 2\r\n");
    EXPECT_EQ(Counter(), "8");  // refreshed before the reply ended

    AnswerUserNumber("2");
    Click(IDC_BTN_DEL_USR);
    ASSERT_TRUE(WaitStatusEnds("\r\n delete specific user fea successfully!")) << Status();
    // The frame is spelled out instead of built, so this check does not depend on the command
    // constant or on FrameHex. The checksum is 04 ^ 02 = 06.
    EXPECT_EQ(Status(),
              Sent("F5 04 00 02 00 00 06 F5 ") + "\r\n delete specific user fea successfully!");
    EXPECT_EQ(sim->Users().count(2), 0u);
    EXPECT_EQ(sim->Users().size(), 1u);

    // The same number again: the module has no such user.
    AnswerUserNumber("2");
    Click(IDC_BTN_DEL_USR);
    ASSERT_TRUE(WaitStatusEnds("\r\n  delete specific user fea  failed!")) << Status();
    // The reply repeats the number asked for and carries the "no user" code.
    EXPECT_EQ(Returned(),
              "Return data of command 04:\r\n" + FrameHex(0x04, 0, 2, RESULT_NO_USER) + "\r\n");
    EXPECT_EQ(sim->Users().size(), 1u);

    Click(IDC_BTN_GET_USERNUM);
    ASSERT_TRUE(WaitStatusEnds("\r\n The number of user is: 1\r\n")) << Status();

    Click(IDC_BTN_DEL_ALL);
    ASSERT_TRUE(WaitStatusEnds("\r\n  delete All user fea successfully!")) << Status();
    // Delete all carries 01 in its third parameter; the checksum is 05 ^ 01 = 04.
    EXPECT_EQ(Status(),
              Sent("F5 05 00 00 01 00 04 F5 ") + "\r\n  delete All user fea successfully!");
    EXPECT_TRUE(sim->Users().empty());
    EXPECT_EQ(Counter(), "8");

    Click(IDC_BTN_GET_USERNUM);
    ASSERT_TRUE(WaitStatusEnds("\r\n The number of user is: 0\r\n")) << Status();
}

TEST_F(CommandsTest, UserCountTakesBothBytes) {
    SimPtyOptions opt = DefaultOptions();
    // Replaces the two default users and fills ids 1 to 300, so the map holds exactly 300 entries.
    for (unsigned u = 1; u <= 300; ++u) opt.users[u] = SimUser{1, u};
    ASSERT_NO_FATAL_FAILURE(StartOpen(opt));
    Click(IDC_BTN_GET_USERNUM);
    // 300 is 0x012C, that is 1 * 256 + 44. A window that read just the low byte would show 44.
    ASSERT_TRUE(WaitStatusEnds("\r\n The number of user is: 300\r\n")) << Status();
    EXPECT_NE(Returned().find(FrameHex(0x09, 0x01, 0x2C, 0)), std::string::npos) << Returned();
}

// ---------------------------------------------------------------- version and feature data

TEST_F(CommandsTest, VersionTextSetsTheEnrollmentMode) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // The version text is the prefix, a space and the module's mode name; the window takes its
    // mode from a name it finds in that text. The order of the rows matters: two of them lead to
    // 1C3R, and the 2C2R row between them lets the second one show a change.
    const struct {
        int mode;
        const char* prefix;
        int regMode;
    } cases[] = {
        // Each case changes the mode the window had.
        {ENROLL_MODE_2C2R, "K4SIM V1.0", ENROLL_MODE_2C2R},
        {ENROLL_MODE_3C3R, "K4SIM V1.0", ENROLL_MODE_3C3R},
        {ENROLL_MODE_MOFN, "K4SIM V1.0", ENROLL_MODE_MOFN},
        {ENROLL_MODE_NCNR, "K4SIM V1.0", ENROLL_MODE_1C3R},  // no name it knows
        {ENROLL_MODE_2C2R, "K4SIM MOFN", ENROLL_MODE_2C2R},  // 2C2R is looked for first
        {ENROLL_MODE_1C3R, "K4SIM V1.0", ENROLL_MODE_1C3R},
    };
    int before = Logic().m_nRegMode;
    for (const auto& c : cases) {
        const std::string text = std::string(c.prefix) + " " + EnrollModeName(c.mode);
        SCOPED_TRACE(text);
        // Guards the table itself: if a row expected the mode the window already had, the check
        // would pass even with the version text ignored.
        ASSERT_NE(before, c.regMode);
        sim->Call([&](K4Module& m) {
            m.SetMode(c.mode);
            m.Settings().versionPrefix = c.prefix;
        });
        Click(IDC_BTN_GET_VERSION);
        ASSERT_TRUE(WaitStatusEnds("\r\n" + text)) << Status();
        EXPECT_EQ(Status(), Sent(FrameHex(CMD_READ_VERSION, 0, 0, 0)) + "\r\n" + text);
        EXPECT_EQ(Logic().m_nRegMode, c.regMode);
        EXPECT_EQ(window->GetWindowText(IDC_COMBO_REGMODE), "1CNR") << "the list is not changed";
        // The header frame announces the length, then the packet follows. "K4SIM V1.0 2C2R" has 15
        // characters, so the header carries 0F and the packet takes 15 + 3 = 18 bytes.
        EXPECT_EQ(Returned(), "Return data of command 26:\r\n" +
                                  FrameHex(0x26, 0, static_cast<uint8_t>(text.size()), 0) + "\r\n" +
                                  HexText(Packet({text.begin(), text.end()})));
        EXPECT_EQ(Counter(), "0");  // ended before the refresh
        before = c.regMode;
    }
}

// A finger whose feature template starts with printable text and then a zero byte.
uint32_t FingerWithTextInTemplate(size_t* textLength) {
    // Takes the first finger that fits. Starting at 1000 keeps clear of the default users' fingers
    // 1 and 2.
    for (uint32_t finger = 1000; finger < 2000000; ++finger) {
        const std::vector<uint8_t> tpl = K4Module::TemplateOf(finger);
        size_t n = 0;
        while (n < tpl.size() && tpl[n] >= 0x21 && tpl[n] <= 0x7E) ++n;
        // At least three printable characters make the text recognisable in the log, and the zero
        // after them must lie inside the template, since the test needs data behind the text's
        // end.
        if (n >= 3 && n < tpl.size() && tpl[n] == 0) {
            *textLength = n;
            return finger;
        }
    }
    // 0 means none was found, and textLength is then left untouched. The caller must check for 0
    // before using either.
    return 0;
}

TEST_F(CommandsTest, FeatureDataIsEchoedAndItsTextShown) {
    size_t textLength = 0;
    const uint32_t finger = FingerWithTextInTemplate(&textLength);
    // Stops here if the search failed; with no text length the expectations below would mean
    // nothing.
    ASSERT_NE(finger, 0u);
    SimPtyOptions opt = DefaultOptions();
    opt.finger = SimFinger::OfUser(finger);  // nobody enrolled it: the bare finger
    ASSERT_NO_FATAL_FAILURE(StartOpen(opt));

    const std::vector<uint8_t> tpl = K4Module::TemplateOf(finger);
    // The text ends before the zero byte. The status log shows this part alone, while the returned
    // log holds the whole packet.
    const std::string text(tpl.begin(), tpl.begin() + static_cast<std::ptrdiff_t>(textLength));
    Click(IDC_BTN_GET_FEA);
    ASSERT_TRUE(WaitStatusEnds("\r\n" + text)) << Status();
    EXPECT_EQ(Status(), Sent(FrameHex(CMD_READ_FEATURE, 0, 0, 0)) + "\r\n" + text);
    // Every byte of the packet, the ones after the zero included.
    EXPECT_EQ(Returned(), "Return data of command 23:\r\n" +
                              FrameHex(0x23, 0, static_cast<uint8_t>(tpl.size()), 0) + "\r\n" +
                              HexText(Packet(tpl)));
    // 8 bytes of header frame, then the template with its two F5 markers and checksum. After the
    // timeout below only the 8 header bytes arrive.
    EXPECT_EQ(Counter(), std::to_string(8 + tpl.size() + 3));  // refreshed before the end

    // No finger: the module times out and the reply ends at its header.
    ASSERT_TRUE(sim->Control("finger none").ok);
    Click(IDC_BTN_GET_FEA);
    ASSERT_TRUE(WaitStatusEnds("\r\n Time out!")) << Status();
    EXPECT_EQ(Status(), Sent(FrameHex(CMD_READ_FEATURE, 0, 0, 0)) + "\r\n Time out!");
    EXPECT_EQ(Counter(), "8");
}

TEST_F(CommandsTest, UserFeatureStreamIsEchoedUntilTheNextCommand) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // DefaultOptions() gives user 2 finger 2, so this is the template stored for him, whatever
    // finger is on the sensor.
    const std::vector<uint8_t> tpl = K4Module::TemplateOf(2);  // user 2's finger
    const std::string header = "Return data of command 31:\r\n" +
                               FrameHex(0x31, 0, static_cast<uint8_t>(tpl.size()), 0) + "\r\n";
    const std::string packet = HexText(Packet(tpl));

    AnswerUserNumber("2");
    Click(IDC_BTN_GET_USR_FEA);
    // The wait is on the returned log, as this reply adds no text to the status log that could
    // mark its end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Returned() == header + packet; }, kReplyWait))
        << Returned();
    EXPECT_EQ(Status(), Sent(FrameHex(CMD_READ_USER_FEATURE, 0, 2, 0)));
    EXPECT_EQ(Counter(), std::to_string(8 + tpl.size() + 3));

    // The reply stays open: a later frame of the module is echoed as more of it.
    sim->Call([](K4Module& m) { m.SendUserRole(1); });
    // User 1 with role 1, as the module would normally report it. While the feature reply is open,
    // the frame gets no header of its own and no role text in the status log; it only raises the
    // counter by 8.
    const std::string role = FrameHex(CMD_USER_ROLE, 0, 1, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Returned() == header + packet + role; }, kReplyWait))
        << Returned();
    EXPECT_EQ(Status(), Sent(FrameHex(CMD_READ_USER_FEATURE, 0, 2, 0)));
    EXPECT_EQ(Counter(), std::to_string(8 + tpl.size() + 3 + 8));

    // The next command ends it: its reply is read as a reply again.
    Click(IDC_BTN_GET_USERNUM);
    ASSERT_TRUE(WaitStatusEnds("\r\n The number of user is: 2\r\n")) << Status();
    // The new header at the start of the log shows that the open reply was closed and its bytes
    // cleared.
    EXPECT_EQ(Returned(), "Return data of command 09:\r\n" + FrameHex(0x09, 0, 2, 0) + "\r\n");

    // A number the module does not know.
    AnswerUserNumber("9");
    Click(IDC_BTN_GET_USR_FEA);
    ASSERT_TRUE(WaitStatusEnds("\r\n Get user feature failed  !")) << Status();
    EXPECT_EQ(Counter(), "8");
}

// ---------------------------------------------------------------- indicator

TEST_F(CommandsTest, LedSendAndStopDriveTheIndicator) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // The led column is start, end and period as the module stores them. The period counts
    // hundredths of a second: "0.5s" is 50 (32 hex) and "1.5s" is 150. The "Stop" row selects G
    // and RB, yet its frame carries 07 07, so the chosen colours must not leak into it.
    const struct {
        int button;
        const char *start, *end, *period;
        std::string frame;
        std::array<uint8_t, 3> led;
    } cases[] = {
        {IDC_BTN_LED_SEND, "R", "B", "1s", "F5 C3 03 06 64 00 A2 F5 ", {3, 6, 100}},
        {IDC_BTN_LED_SEND, "ALL ON", "ALL OFF", "0.5s", "F5 C3 00 07 32 00 F6 F5 ", {0, 7, 50}},
        {IDC_BTN_LED_SEND, "RG", "GB", "1.5s", FrameHex(0xC3, 1, 4, 150), {1, 4, 150}},
        // "Stop" reads the period only.
        {IDC_BTN_LED_STOP, "G", "RB", "2s", "F5 C3 07 07 C8 00 0B F5 ", {7, 7, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        ASSERT_TRUE(ChooseIn(IDC_COMBO_START_COLOR, c.start));
        ASSERT_TRUE(ChooseIn(IDC_COMBO_END_COLOR, c.end));
        ASSERT_TRUE(ChooseIn(IDC_COMBO_PERIOD, c.period));
        const uint64_t frames = sim->FramesReceived();
        Click(c.button);
        // Checked without waiting: the host logs the command while the click is being handled.
        EXPECT_EQ(Status(), Sent(c.frame));
        // The module's reply shows that it has taken the frame, so its frame count, log and
        // indicator can be read after this.
        ASSERT_TRUE(WaitReturned("Return data of command C3:\r\n")) << Returned();
        EXPECT_EQ(sim->FramesReceived(), frames + 1);
        EXPECT_EQ(ModuleFrames().back(), c.frame);
        EXPECT_EQ(sim->Call([](K4Module& m) { return m.Led(); }), c.led);
    }
}

TEST_F(CommandsTest, LedRefusesUnsetListsAndAClosedPort) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Port closed: the port is asked about first, whatever the lists show.
    window->answers.push_back(Dismiss());
    Click(IDC_BTN_LED_SEND);
    ASSERT_EQ(window->BoxTexts().size(), 1u);
    EXPECT_EQ(window->BoxTexts()[0].toStdString(), "Please open serial port first!");

    Click(IDC_BTN_OPEN);
    ASSERT_TRUE(WaitStatus("\r\nThe K-4 is in normal mode!")) << Status();
    const uint64_t frames = sim->FramesReceived();
    // All three at "----" as at the start; then only the period at "----".
    window->answers.push_back(Dismiss());
    Click(IDC_BTN_LED_SEND);
    // Each refused click needs its own queued answer. Two refusals with the lists unset and two
    // with just the period unset, plus the closed-port box from before, make the 5 texts checked
    // below.
    window->answers.push_back(Dismiss());
    Click(IDC_BTN_LED_STOP);
    ASSERT_TRUE(ChooseIn(IDC_COMBO_START_COLOR, "R"));
    ASSERT_TRUE(ChooseIn(IDC_COMBO_END_COLOR, "G"));
    window->answers.push_back(Dismiss());
    Click(IDC_BTN_LED_SEND);
    window->answers.push_back(Dismiss());
    Click(IDC_BTN_LED_STOP);
    const auto texts = window->BoxTexts();
    ASSERT_EQ(texts.size(), 5u);
    for (size_t i = 1; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].toStdString(), "请选择相应的配置！") << i;
    EXPECT_EQ(Status(), "");  // cleared before the refusal
    // The next command is the next frame the module sees.
    Click(IDC_BTN_GET_USERNUM);
    ASSERT_TRUE(WaitStatus("The number of user is: 2")) << Status();
    EXPECT_EQ(sim->FramesReceived(), frames + 1);
    // The module's values at start: none of the refused clicks changed the indicator.
    EXPECT_EQ(sim->Call([](K4Module& m) { return m.Led(); }), (std::array<uint8_t, 3>{7, 7, 0}));
}

// ---------------------------------------------------------------- calibration

TEST_F(CommandsTest, CalibrationShowsSuccessOrTheSignedCode) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // The code is read as a signed byte. 0x85 is 133, and 133 - 256 = -123; 0xFF gives -1. 0x7F is
    // the largest positive value, and any code other than 0 counts as a failure.
    const struct {
        uint8_t code;
        const char* text;
    } cases[] = {
        {0x00, "\r\n Cilbration Success"},
        {0x85, "\r\n Cilbration failed !\r\n Error Code is: -123\r\n"},
        {0xFF, "\r\n Cilbration failed !\r\n Error Code is: -1\r\n"},
        {0x01, "\r\n Cilbration failed !\r\n Error Code is: 1\r\n"},
        {0x7F, "\r\n Cilbration failed !\r\n Error Code is: 127\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Set in the module before the click, since the reply to the command carries this code.
        sim->Call([&](K4Module& m) { m.Settings().calibrationResult = c.code; });
        Click(IDC_BTN_CALIBRATION);
        ASSERT_TRUE(WaitStatusEnds(c.text)) << Status();
        EXPECT_EQ(Status(), Sent("F5 80 00 00 00 00 80 F5 ") + "\r\n Calibration Sensor." + c.text);
        EXPECT_EQ(Counter(), "0");
    }
}

// ---------------------------------------------------------------- enrollment parameters

TEST_F(CommandsTest, SetSendsTheSixParametersAndTheModuleTakesThem) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // Removes the detection query, so the module's frames can be compared with the six rows
    // directly.
    ForgetSimLog();
    // The six lists are, in order: mode, homology, hand detection, capture times, self-learning
    // and what follows a capture. The frames go out in the same order. The values 6, 2 and 5 are
    // distinct, so swapped rows would show.
    window->answers.push_back(Operate([](QDialog& dialog) {
        auto* d = qobject_cast<CSetRegModeDlg*>(&dialog);
        ASSERT_NE(d, nullptr) << dialog.metaObject()->className();
        ASSERT_TRUE(Choose(d->List(0), "NCNR"));
        ASSERT_TRUE(Choose(d->List(1), "2"));
        ASSERT_TRUE(Choose(d->List(2), "1 enable hand detection"));
        ASSERT_TRUE(Choose(d->List(3), "5"));
        ASSERT_TRUE(Choose(d->List(4), "1 Return after Self-learn"));
        ASSERT_TRUE(Choose(d->List(5), "1 comparison after capture sucessly"));
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    }));
    Click(IDC_BTN_SET_REGMODE);
    // The first row leaves at once and selects the mode in the main window.
    EXPECT_EQ(Status(), Sent("F5 3F 00 00 06 00 39 F5 "));
    EXPECT_EQ(window->GetWindowText(IDC_COMBO_REGMODE), "NCNR");
    EXPECT_EQ(Logic().m_nRegMode, ENROLL_MODE_NCNR);

    const std::string done = "\r\n\r\n Registration mode configured successfully！\r\n";
    // Six rows leave five gaps of 500 ms after the first, which makes 2500 ms, plus the usual wait
    // for the last reply.
    ASSERT_TRUE(WaitStatusEnds(done, 5 * 500 + kReplyWait)) << Status();
    const std::vector<std::string> rows = {
        "F5 3F 00 00 06 00 39 F5 ", "F5 3F 00 01 02 00 3C F5 ", "F5 3F 00 02 01 00 3C F5 ",
        "F5 3F 00 03 05 00 39 F5 ", "F5 3F 00 40 01 00 7E F5 ", "F5 3F 00 41 01 00 7F F5 ",
    };
    std::string expected;
    for (const std::string& r : rows) expected += Sent(r);
    // One closing text after six commands: an accepted row adds no text of its own, and success is
    // reported once, at the end.
    EXPECT_EQ(Status(), expected + done);
    EXPECT_EQ(ModuleFrames(), rows);
    // Cleared once the closing text is out. With the port closed no reply comes and the flag stays
    // at 1, as SetWithThePortClosedAsksSixTimes shows.
    EXPECT_EQ(Logic().m_bRegConfigPending, 0);
    EXPECT_EQ(Counter(), "0");

    // The array puts the capture times second, unlike the frames, where they come fourth. The
    // expected values follow the array: NCNR, 5, 2, 1, 1, 1.
    const auto state = sim->Call([](K4Module& m) {
        return std::array<unsigned, 6>{static_cast<unsigned>(m.Settings().mode),
                                       m.Settings().captureTimes,
                                       m.Homology(),
                                       m.HandDetect(),
                                       m.SelfLearn(),
                                       m.AfterCapture()};
    });
    EXPECT_EQ(state, (std::array<unsigned, 6>{ENROLL_MODE_NCNR, 5, 2, 1, 1, 1}));

    // The module now enrolls in NCNR with five captures, and so does the window.
    ASSERT_TRUE(sim->Control("finger 40").ok);
    ASSERT_NO_FATAL_FAILURE(TypeId("40"));
    Click(IDC_BTN_REG_USER);
    ASSERT_TRUE(WaitStatusEnds("\r\n Enroll  Sucess \r\n")) << Status();
    // Role 1, because this test leaves the role list alone. The five captures come from the row
    // sent above, not from the start options.
    EXPECT_EQ(Status(), EnrollLog(ENROLL_MODE_NCNR, 40, 1, 5));
    EXPECT_EQ(sim->Users().count(40), 1u);
}

TEST_F(CommandsTest, SetGoesOnPastARefusedRow) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // One refusal is forced and the later rows go through, which is why the refusal text is
    // expected exactly once.
    sim->ForceResult(RESULT_FAILED);  // the module refuses the first row
    window->answers.push_back(Operate([](QDialog& dialog) {
        auto* d = qobject_cast<CSetRegModeDlg*>(&dialog);
        ASSERT_NE(d, nullptr);
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    }));
    Click(IDC_BTN_SET_REGMODE);
    // A second "Set" while the rows are going out is refused; the logs stay.
    window->answers.push_back(Dismiss());
    // This click must come while the later rows are still waiting for their turn, so nothing
    // before it may wait for the sequence to end.
    Click(IDC_BTN_SET_REGMODE);
    ASSERT_EQ(window->BoxTexts().size(), 1u);
    EXPECT_EQ(window->BoxTexts()[0].toStdString(), kEnrollSequenceBusy);
    // rfind with position 0 tests for a prefix. The first row still heads the log, so the refused
    // second "Set" has not cleared it.
    EXPECT_EQ(Status().rfind(Sent("F5 3F 00 00 05 00 3A F5 "), 0), 0u) << Status();
    const std::string refused = "\r\n 3F instruction not supported！\r\n";
    const std::string done = "\r\n\r\n Registration mode configured successfully！\r\n";
    ASSERT_TRUE(WaitStatusEnds(done, 5 * 500 + kReplyWait)) << Status();
    const std::string status = Status();
    EXPECT_EQ(CountOf(status, refused), 1u) << status;
    // The refused row neither stops the sequence nor is sent again: six different rows, in order.
    EXPECT_EQ(SentFrames(),
              (std::vector<std::string>{"F5 3F 00 00 05 00 3A F5 ", "F5 3F 00 01 04 00 3A F5 ",
                                        "F5 3F 00 02 00 00 3D F5 ", "F5 3F 00 03 03 00 3F F5 ",
                                        "F5 3F 00 40 00 00 7F F5 ", "F5 3F 00 41 00 00 7E F5 "}));
    // The module kept its mode; the window took the one it asked for.
    EXPECT_EQ(sim->Call([](K4Module& m) { return m.Settings().mode; }), ENROLL_MODE_1C3R);
    EXPECT_EQ(Logic().m_nRegMode, ENROLL_MODE_1CNR);
}

TEST_F(CommandsTest, SetCancelledOrRefusedSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    const uint64_t frames = sim->FramesReceived();
    // Homology "----" is refused with a box and the dialog stays; then Cancel.
    window->answers.push_back(Operate([](QDialog& dialog) {
        auto* d = qobject_cast<CSetRegModeDlg*>(&dialog);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(Choose(d->List(1), "----"));
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
        QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
    }));
    // Second in the queue because the box opens second, from within the dialog while its OK is
    // being handled.
    window->answers.push_back(Dismiss());
    Click(IDC_BTN_SET_REGMODE);
    ASSERT_EQ(window->BoxTexts().size(), 1u);
    EXPECT_EQ(window->BoxTexts()[0].toStdString(), "Select the homology check level！");
    EXPECT_FALSE(window->IsTimerActive(3));
    Click(IDC_BTN_GET_USERNUM);
    ASSERT_TRUE(WaitStatus("The number of user is: 2")) << Status();
    EXPECT_EQ(sim->FramesReceived(), frames + 1);
    // Neither the refused OK nor Cancel may hand the dialog's mode to the main window.
    EXPECT_EQ(Logic().m_nRegMode, ENROLL_MODE_1CNR);
}

TEST_F(CommandsTest, SetWithThePortClosedAsksSixTimes) {
    ASSERT_NO_FATAL_FAILURE(Start());
    window->answers.push_back(Operate([](QDialog& dialog) {
        auto* d = qobject_cast<CSetRegModeDlg*>(&dialog);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(Choose(d->List(0), "NCNR"));
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    }));
    // One answer for each row: the sequence keeps going with the port closed, and each row asks
    // again.
    for (int i = 0; i < 6; ++i) window->answers.push_back(Dismiss());
    Click(IDC_BTN_SET_REGMODE);
    ASSERT_EQ(window->BoxTexts().size(), 1u);  // the first row, at once
    // The flag turns 1 when the last row has had its turn. There is no reply or status text to
    // wait for here, so it is the only sign that the sequence is over.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Logic().m_bRegConfigPending == 1; }, 5 * 500 + kReplyWait));
    const auto texts = window->BoxTexts();
    ASSERT_EQ(texts.size(), 6u);
    for (const QString& t : texts) EXPECT_EQ(t.toStdString(), "Please open serial port first!");
    // The window takes the chosen mode even though nothing was sent; the mode does not depend on
    // an answer from the module.
    EXPECT_EQ(Logic().m_nRegMode, ENROLL_MODE_NCNR);
    EXPECT_EQ(window->GetWindowText(IDC_COMBO_REGMODE), "NCNR");
    EXPECT_EQ(Status(), "");
    // Zero rather than a difference: the port was never opened, so there was no detection query
    // either.
    EXPECT_EQ(sim->FramesReceived(), 0u);
}

// ---------------------------------------------------------------- switch packet

TEST_F(CommandsTest, SwitchCmdSendsThePacketAndHoldsBackInputOnly) {
    ASSERT_NO_FATAL_FAILURE(StartOpen());
    // Kept because this command adds to the status log, where the other commands clear it first.
    const std::string before = Status();
    const uint64_t frames = sim->FramesReceived();
    Click(IDC_BTN_SWITCH_CMD);
    // Appended to what the log held; the window holds the operator back for a moment.
    EXPECT_EQ(Status(), before + "Send commands:\r\n\tEF 01 FF FF FF FF 01 00 04 CC 00 00 D1 ");
    EXPECT_TRUE(window->InputBlocked());
    Click(IDC_BTN_GET_USERNUM);  // swallowed

    // The window goes on taking the module's bytes.
    ASSERT_TRUE(sim->WaitUntil([](const K4Module& m) { return m.SwitchRequests() == 1; },
                               std::chrono::milliseconds(kReplyWait)));
    // A role frame nobody asked for. Its text in the log shows that received bytes are still
    // handled after the switch packet.
    sim->Call([](K4Module& m) { m.SendUserRole(2); });
    ASSERT_TRUE(WaitStatus("\r\n This user role is: 2\r\n")) << Status();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->InputBlocked(); }, kReplyWait));
    // The module does not count the switch packet as a frame, so an unchanged number means that
    // the swallowed click sent nothing.
    EXPECT_EQ(sim->FramesReceived(), frames);
    // The module's log also holds the detection query and other lines, so the packet is searched
    // for instead of being expected at a fixed place.
    bool logged = false;
    for (const std::string& line : SimLog())
        logged |=
            line.rfind("RX other command set: EF 01 FF FF FF FF 01 00 04 CC 00 00 D1", 0) == 0;
    EXPECT_TRUE(logged);

    Click(IDC_BTN_GET_USERNUM);
    ASSERT_TRUE(WaitStatus("The number of user is: 2")) << Status();
    EXPECT_EQ(sim->FramesReceived(), frames + 1);
}

// ---------------------------------------------------------------- closed port

TEST_F(CommandsTest, ClosedPortSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // These buttons reach the port check without a dialog first, so one queued answer each is
    // enough. IDC_BTN_REG_USER has to stay last: the check after the loop reads the text its
    // handler leaves in the status log.
    const int buttons[] = {IDC_BTN_GET_USERNUM, IDC_BTN_GET_VERSION, IDC_BTN_GET_FEA,
                           IDC_BTN_DEL_ALL,     IDC_BTN_MATCH_ANY,   IDC_BTN_CALIBRATION,
                           IDC_BTN_LED_SEND,    IDC_BTN_LED_STOP,    IDC_BTN_SWITCH_CMD,
                           IDC_BTN_REG_USER};
    for (int id : buttons) {
        SCOPED_TRACE(id);
        window->answers.push_back(Dismiss());
        Click(id);
        // An empty queue shows that a box came up and took its answer. A leftover answer would
        // otherwise serve the next button and hide the missing box.
        EXPECT_TRUE(window->answers.empty());
        ASSERT_FALSE(window->BoxTexts().empty());
        EXPECT_EQ(window->BoxTexts().back().toStdString(), "Please open serial port first!");
    }
    // One box for each button, so a handler that goes on after the refusal does not ask a second
    // time.
    EXPECT_EQ(window->BoxTexts().size(), std::size(buttons));
    // Handlers go on past the refusal where they have more to do.
    EXPECT_TRUE(EndsWith(Status(), "\r\nCapture 1th time...\r\n")) << Status();
    // The log may hold progress text, but no command may be logged as sent when the port refused
    // it.
    EXPECT_EQ(SentFrames().size(), 0u);
    EXPECT_EQ(sim->FramesReceived(), 0u);
    EXPECT_EQ(sim->Call([](K4Module& m) { return m.SwitchRequests(); }), 0u);
}

}  // namespace
}  // namespace k4::test
