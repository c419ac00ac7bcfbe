// The pause after "Switch Cmd": while it lasts, neither the operator's input nor the tool's own
// timed frames nor the replies that send follow-up commands reach the logic, so nothing takes
// the switch packet's place in the port's single write slot.
#include "console/control_ids.h"
#include "tests/window/program_run.h"
#include "tests/window/window_support.h"

namespace k4::test {
namespace {

class PauseTest : public ::testing::Test {
  protected:
    Pty line;
    PathMap ports{{{3, line.path}}};
    TestWindow window{ports};

    void OpenLink() {
        QTest::mouseClick(window.Control(IDC_BTN_OPEN), Qt::LeftButton);
        ASSERT_EQ(window.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
        std::string sent;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return (sent += line.ReadAvailableText()).size() >= 8; }, 5000));
    }
    // Waits for the pause to end; true if what() held at every look while it lasted.
    template <class F>
    bool HeldThroughThePause(F what) {
        bool held = true;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (window.InputBlocked() && !what())
                    held = false;
                return !window.InputBlocked();
            },
            5000));
        return held;
    }
};

TEST_F(PauseTest, TheSwitchPacketGoesOutWholeAndAloneDuringThePause) {
    ASSERT_NO_FATAL_FAILURE(OpenLink());
    QTest::mouseClick(window.Control(IDC_BTN_SWITCH_CMD), Qt::LeftButton);
    EXPECT_TRUE(window.InputBlocked());
    // A timed frame of the tool's own falls due within the pause: it waits until the end.
    window.SetTimer(TIMER_BAUD_FOLLOW, 0);
    EXPECT_TRUE(HeldThroughThePause([&] { return window.IsTimerActive(TIMER_BAUD_FOLLOW); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.IsTimerActive(TIMER_BAUD_FOLLOW); }, 5000));
    std::string sent;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (sent += line.ReadAvailableText()).size() >= 13; }, 5000));
    EXPECT_EQ(sent, std::string("\xEF\x01\xFF\xFF\xFF\xFF\x01\x00\x04\xCC\x00\x00\xD1", 13));
}

TEST_F(PauseTest, RepliesArrivingDuringThePauseAreTakenAfterIt) {
    ASSERT_NO_FATAL_FAILURE(OpenLink());
    const std::string before = window.GetWindowText(IDC_EDIT_RETURN);
    window.Pause(300);
    const char reply[] = "\xF5\x09\x00\x02\x00\x00\x0B\xF5";
    ASSERT_EQ(write(line.master, reply, 8), 8);
    EXPECT_TRUE(
        HeldThroughThePause([&] { return window.GetWindowText(IDC_EDIT_RETURN) == before; }));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return window.GetWindowText(IDC_EDIT_RETURN).find("Return data of command 09") !=
                   std::string::npos;
        },
        5000));
}

}  // namespace
}  // namespace k4::test
