// The window against the simulated module on a pseudo-terminal: the real port, its monitor
// thread, the hand-over to the window and the module's replies.
#include <QComboBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSet>

#include "tests/e2e/e2e_fixture.h"

namespace k4::test {
namespace {

// The module on COM7 and the window, the link still closed.
class WindowSimTest : public E2eTest<SimOnPty, SimPtyOptions> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(StartSim(TwoUsersOn(7)));
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
    }
};

TEST_F(WindowSimTest, OpeningFindsTheModule) {
    OpenAndDetect();
    EXPECT_TRUE(WaitStatus("The K-4 is in normal mode!"));
    EXPECT_EQ(Status().rfind("Send commands:\r\n\tF5 09 00 00 00 00 09 F5 ", 0), 0u) << Status();
    EXPECT_NE(Returned().find("Return data of command 09:\r\nF5 09 "), std::string::npos)
        << Returned();
}

TEST_F(WindowSimTest, CloseThenOpenEmptiesTheLogsAndAsksAgain) {
    OpenAndDetect();
    const uint64_t frames = sim->FramesReceived();
    CloseLink();

    OpenAndDetect();
    EXPECT_EQ(CountOf(Status(), "Send commands:"), 1u) << Status();
    EXPECT_EQ(CountOf(Status(), "is detected!"), 1u);
    EXPECT_EQ(CountOf(Returned(), "Return data of command 09"), 1u) << Returned();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim->FramesReceived() == frames + 1; }, kReplyWait));
}

TEST_F(WindowSimTest, ListChangeWhileOpenReopensAndKeepsTheLogs) {
    OpenAndDetect();
    ASSERT_TRUE(WaitStatus("The K-4 is in normal mode!"));
    QApplication::processEvents();
    const std::string status = Status(), returned = Returned();
    const uint64_t frames = sim->FramesReceived();

    // The operator picks "57600" in the baud list.
    auto* baud = Find<QComboBox>(*window, Ctl(IDC_COMBO_BAUD));
    baud->setFocus();
    QTest::keyClick(baud, Qt::Key_Up);
    ASSERT_EQ(baud->currentText(), "57600");
    QApplication::processEvents();
    EXPECT_EQ(window->GetWindowText(IDC_BTN_OPEN), "Close");
    EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    EXPECT_EQ(Status(), status);
    EXPECT_EQ(Returned(), returned);
    EXPECT_EQ(sim->FramesReceived(), frames);

    // The re-opened link carries the next command and its reply.
    Click(IDC_BTN_GET_USERNUM);
    EXPECT_TRUE(WaitStatus("The number of user is: 2")) << Status();
}

TEST_F(WindowSimTest, RepliesReachTheLogViewsByThemselves) {
    OpenAndDetect();
    ASSERT_TRUE(WaitStatus("The K-4 is in normal mode!"));
    // Read from the edit itself: reading through the window would apply what is pending.
    auto* status = Find<QPlainTextEdit>(*window, Ctl(IDC_EDIT_STATUS));
    Click(IDC_BTN_GET_USERNUM);  // empties the logs, then the reply fills them
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QString shown = status->toPlainText();
            return shown.contains("The number of user is: 2") && !shown.contains("normal mode");
        },
        kReplyWait))
        << status->toPlainText().toStdString();
}

TEST_F(WindowSimTest, CapturedImageIsShownInTheView) {
    OpenAndDetect();
    Click(IDC_BTN_GET_IMAGE);
    ASSERT_TRUE(WaitStatus("Collecte Success!")) << Status();
    EXPECT_EQ(Find<QProgressBar>(*window, Ctl(IDC_PROGRESS_IMAGE))->value(), 100);
    // The view paints the picture: more than one grey level where the image lies.
    QApplication::processEvents();
    const QImage shown = window->Control(IDC_IMAGE)->grab().toImage();
    const auto& captured = window->Logic()->m_image.Captured();
    ASSERT_TRUE(captured.valid);
    ASSERT_GT(captured.width, 0);
    QSet<QRgb> levels;
    for (int y = 0; y < std::min(shown.height(), static_cast<int>(captured.height)); y += 3)
        for (int x = 0; x < std::min(shown.width(), static_cast<int>(captured.width)); x += 3)
            levels.insert(shown.pixel(x, y));
    EXPECT_GT(levels.size(), 8) << "the view shows no picture";
}

TEST_F(WindowSimTest, ClosingWhileAReplyStreamsInEndsCleanly) {
    OpenAndDetect();
    Click(IDC_BTN_GET_IMAGE);
    // Part of the picture is in: the monitor is handing bytes over right now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Logic()->m_nRxCount > 8; }, kReplyWait));
    window->done(QDialog::Rejected);
    EXPECT_EQ(window->Logic(), nullptr);
    // Wake-ups still on their way find no logic and do nothing.
    QApplication::processEvents();
    window.reset();
    // The port was let go: a new window opens it, its query reaches the module, and the
    // module's bytes (the rest of the picture, then the answer) reach the window.
    const uint64_t frames = sim->FramesReceived();
    TestWindow again(*ports);
    QTest::mouseClick(again.Control(IDC_BTN_OPEN), Qt::LeftButton);
    EXPECT_EQ(again.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim->FramesReceived() == frames + 1; }, kReplyWait));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !again.GetWindowText(IDC_EDIT_RETURN).empty(); }, kReplyWait));
}

}  // namespace
}  // namespace k4::test
