// "Set BaudRate" against the simulated module: the module changes its rate after its reply, and
// the link follows 600 ms after the command. The module drops what arrives at another rate than
// its own, so a command that works afterwards proves that both ends run at the same rate.
#include <QCheckBox>

#include "console/baud_change.h"
#include "tests/e2e/commands_fixture.h"

namespace k4::test {
namespace {

constexpr int kTickWait = 5000;  // ms: the follow timer is 600 ms

class BaudTest : public CommandsTest {
  protected:
    static SimPtyOptions Options(uint8_t confirmCode = 0, bool fail = false) {
        SimPtyOptions opt = DefaultOptions();
        opt.strictRate = true;
        opt.module.baudConfirmCode = confirmCode;
        opt.module.baudFail = fail;
        return opt;
    }

    // The next baud dialog gets this rate chosen and "Forever" set, then OK (or Cancel).
    void AnswerBaud(const char* rate, bool keepRate, bool ok = true) {
        window->answers.push_back(Operate([=](QDialog& dialog) {
            auto* d = qobject_cast<SetBaudRate*>(&dialog);
            ASSERT_NE(d, nullptr) << dialog.metaObject()->className();
            ASSERT_TRUE(Choose(d->List(), QString::fromUtf8(rate)));
            d->ForeverBox()->setChecked(keepRate);
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == (ok ? QStringLiteral("OK") : QStringLiteral("Cancel")))
                    QTest::mouseClick(b, Qt::LeftButton);
        }));
    }

    bool WaitTickDone() {
        return QTest::qWaitFor([&] { return !window->IsTimerActive(TIMER_BAUD_FOLLOW); },
                               kTickWait);
    }
    std::string BaudList() { return window->GetWindowText(IDC_COMBO_BAUD); }

    // A command and its reply at whatever rate both ends now run.
    void ExpectLinkWorks() {
        Click(IDC_BTN_GET_USERNUM);
        ASSERT_TRUE(WaitStatus("\r\n The number of user is: 2\r\n")) << Status();
    }
};

struct BaudCase {
    const char* name;
    const char* choice;
    bool keepRate;
    uint8_t confirmCode;  // the module confirms with this code instead (0: the one asked)
    std::string frame;
    const char* listAfter;
    uint8_t moduleCode;
};
void PrintTo(const BaudCase& c, std::ostream* os) {
    *os << c.name;
}

class BaudFollowTest : public BaudTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(BaudFollowTest, TheLinkFollowsTheModule) {
    const BaudCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartOpen(Options(c.confirmCode)));
    AnswerBaud(c.choice, c.keepRate);
    Click(IDC_BTN_SET_BAUD);
    ASSERT_TRUE(WaitStatus("\r\nSet baudrate successfully!")) << Status();
    EXPECT_EQ(Status(), Sent(c.frame) + "\r\nSet baudrate successfully!");
    EXPECT_TRUE(window->IsTimerActive(TIMER_BAUD_FOLLOW));
    EXPECT_EQ(BaudList(), "115200");  // not before the tick
    ASSERT_TRUE(WaitTickDone());
    EXPECT_EQ(BaudList(), c.listAfter);
    EXPECT_EQ(window->GetWindowText(IDC_BTN_OPEN), "Close");
    EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    EXPECT_EQ(sim->BaudCode(), c.moduleCode);
    // The re-open keeps the logs and sends nothing of its own.
    EXPECT_EQ(Status(), Sent(c.frame) + "\r\nSet baudrate successfully!");
    ExpectLinkWorks();
}

INSTANTIATE_TEST_SUITE_P(Rates, BaudFollowTest,
                         ::testing::Values(BaudCase{"Forever57600", "57600", true, 0,
                                                    FrameHex(0x21, 0, 4, 1), "57600", 4},
                                           BaudCase{"Once9600", "9600", false, 0,
                                                    FrameHex(0x21, 0, 1, 0), "9600", 1},
                                           BaudCase{"ModuleTakes921600", "57600", false, 8,
                                                    FrameHex(0x21, 0, 4, 0), "921600", 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BaudTest, CancelSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(StartOpen(Options()));
    const std::string status = Status(), returned = Returned();
    const uint64_t frames = sim->FramesReceived();
    AnswerBaud("57600", true, false);
    Click(IDC_BTN_SET_BAUD);
    EXPECT_FALSE(window->IsTimerActive(TIMER_BAUD_FOLLOW));
    EXPECT_EQ(Status(), status);
    EXPECT_EQ(Returned(), returned);
    EXPECT_EQ(sim->FramesReceived(), frames);
    ExpectLinkWorks();
}

TEST_F(BaudTest, RefusedChangeKeepsTheRate) {
    ASSERT_NO_FATAL_FAILURE(StartOpen(Options(0, true)));
    AnswerBaud("57600", false);
    Click(IDC_BTN_SET_BAUD);
    ASSERT_TRUE(WaitStatus("\r\nSet baudrate failed!")) << Status();
    ASSERT_TRUE(WaitTickDone());
    EXPECT_EQ(BaudList(), "115200");
    EXPECT_EQ(sim->BaudCode(), SIM_DEFAULT_BAUD_CODE);
    ExpectLinkWorks();
}

TEST_F(BaudTest, LinkClosedBeforeTheTickStaysClosedAndOpensAtTheNewRate) {
    ASSERT_NO_FATAL_FAILURE(StartOpen(Options()));
    AnswerBaud("38400", false);
    Click(IDC_BTN_SET_BAUD);
    ASSERT_TRUE(WaitStatus("\r\nSet baudrate successfully!")) << Status();
    ASSERT_TRUE(window->IsTimerActive(TIMER_BAUD_FOLLOW));
    Click(IDC_BTN_OPEN);  // Close, before the tick
    ASSERT_EQ(window->GetWindowText(IDC_BTN_OPEN), "Open");
    ASSERT_TRUE(WaitTickDone());
    EXPECT_EQ(BaudList(), "38400");
    EXPECT_EQ(window->GetWindowText(IDC_BTN_OPEN), "Open");
    EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), " ");
    EXPECT_FALSE(Logic().m_port.IsOpen());
    // Opened again, the link runs at the module's new rate and finds the module.
    Click(IDC_BTN_OPEN);
    ASSERT_TRUE(WaitStatus("\r\nThe K-4 is in normal mode!")) << Status();
    EXPECT_EQ(sim->BaudCode(), 3);
}

}  // namespace
}  // namespace k4::test
