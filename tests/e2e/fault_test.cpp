// Faults on the line, end to end: the window, the real port and its monitor thread against the
// simulated module on a pseudo-terminal, with the module hanging up, sending noise or bad
// check bytes, never answering, and the operator re-opening, changing the rate or closing the
// window while bytes stream in. After each fault the window must still work, nothing may hang,
// and whatever was lost must have been said.
#include <QPushButton>

#include "tests/e2e/fault_fixture.h"

namespace k4::test {
namespace {

// The module hangs up half-way through a 360 x 360 picture: said once, the window closes the
// link, the earlier picture stays, and the link comes back with a new module on COM7.
TEST_F(FaultTest, HangUpInTheMiddleOfAnImage) {
    FaultSimOptions options;
    options.imageWidth = options.imageHeight = 360;
    ASSERT_NO_FATAL_FAILURE(Begin(options));
    Click(IDC_BTN_GET_IMAGE);
    ASSERT_TRUE(WaitStatus("Collecte Success!")) << Status();
    ASSERT_NO_FATAL_FAILURE(ExpectPictureOf(1));
    const CapturedImage before = Picture();

    sim->Inject(Fault::HangUp);
    window->answers.push_back(DismissNoting());
    Click(IDC_BTN_GET_IMAGE);
    ASSERT_TRUE(WaitBoxes("ReadFile()", 1)) << Status();
    EXPECT_TRUE(Until([&] { return sim->HungUp(); }));  // the module's thread notes it after
    const SeenModal& box = window->seen.back();
    EXPECT_EQ(box.title, "Application Error");
    EXPECT_TRUE(box.text.startsWith("WARNING:  ReadFile() Failed with the following error: \n"))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith("\nPort: 7\n")) << box.text.toStdString();
    // Half of the picture came in, then nothing: no completion, the earlier picture stays.
    EXPECT_GT(window->Logic()->m_nRxCount, 8u);
    EXPECT_EQ(Status().find("Collecte Success!"), std::string::npos);
    EXPECT_EQ(Picture().pixels, before.pixels);
    // The window closes the link on the dead line: no more wake-ups, no second box.
    ASSERT_NO_FATAL_FAILURE(ExpectLinkClosedByTheLoss(7));
    EXPECT_EQ(Boxes("ReadFile()"), 1u);

    ASSERT_NO_FATAL_FAILURE(StartSim(options));
    ASSERT_NO_FATAL_FAILURE(OpenAndDetect());
    EXPECT_TRUE(CommandWorks(IDC_BTN_GET_IMAGE, "Collecte Success!"));
    ASSERT_NO_FATAL_FAILURE(ExpectPictureOf(1));
    EXPECT_EQ(Boxes("Application Error"), 0u);
    EXPECT_EQ(window->seen.size(), 1u);
}

// The module hangs up while packets flow: said once, no "Verify OK!", and after re-opening a
// new module takes the whole file.
TEST_F(FaultTest, HangUpInTheMiddleOfADownload) {
    // 9600 baud paced: each packet and its request take 136 ms, so the fault lands mid-way.
    FaultSimOptions options;
    options.pace = true;
    options.baudCode = 1;
    ASSERT_NO_FATAL_FAILURE(Begin(options));
    const auto file = Pattern(200 * 120 - 7, 5);
    ASSERT_NO_FATAL_FAILURE(ChooseBinFile(WriteBin("firmware.bin", file), true));

    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(WaitPacketsStored(20)) << Status();
    sim->Inject(Fault::HangUp);
    window->answers.push_back(DismissNoting());
    ASSERT_TRUE(WaitBoxes("ReadFile()", 1)) << Status();
    ASSERT_TRUE(Until([&] { return sim->HungUp(); }));
    const FaultSimDownload d = sim->Download();
    EXPECT_FALSE(d.complete);
    EXPECT_LT(d.packetsStored, 200u);
    ASSERT_NO_FATAL_FAILURE(ExpectLinkClosedByTheLoss(7));
    EXPECT_EQ(Boxes("ReadFile()"), 1u);
    EXPECT_EQ(Status().find("Verify OK!"), std::string::npos);
    EXPECT_EQ(Status().find("程序升级完成"), std::string::npos);
    EXPECT_EQ(Boxes("Update bin file"), 0u);

    options.pace = false;
    options.baudCode = 5;
    ASSERT_NO_FATAL_FAILURE(StartSim(options));
    ASSERT_NO_FATAL_FAILURE(OpenAndDetect());
    EXPECT_TRUE(window->IsWindowEnabled(IDC_BTN_START_DOWNLOAD));
    ASSERT_NO_FATAL_FAILURE(DownloadCompletes(file));
}

// The module swallows its answer to a packet: the transfer stands still with nothing hung, and
// once the operator has seen it stand, Start Download starts over and completes.
TEST_F(FaultTest, ADownloadWhoseAnswerIsLostStartsOver) {
    FaultSimOptions options;
    options.pace = true;
    options.baudCode = 1;
    ASSERT_NO_FATAL_FAILURE(Begin(options));
    const auto file = Pattern(60 * 120 + 1, 11);
    ASSERT_NO_FATAL_FAILURE(ChooseBinFile(WriteBin("lost.bin", file), true));
    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(WaitPacketsStored(10)) << Status();
    sim->Inject(Fault::Drop);
    ASSERT_TRUE(Until([&] { return sim->DroppedReplies() == 1; }));
    const uint32_t stored = sim->Download().packetsStored;
    EXPECT_LT(stored, 61u);
    // Watched for longer than the host waits for an owed answer: nothing moves.
    QTest::qWait(static_cast<int>(DOWNLOAD_ANSWER_WAIT.count()) + 200);
    EXPECT_EQ(sim->Download().packetsStored, stored);
    EXPECT_EQ(Status().find("Verify"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(DownloadCompletes(file));
    EXPECT_EQ(window->BoxTexts().size(), 1u);
}

// Stray bytes before a reply and replies with a wrong check byte: the receiver finds the next
// reply, and a wrong header is said in the return log.
TEST_F(FaultTest, NoiseAndBadCheckBytesBetweenReplies) {
    ASSERT_NO_FATAL_FAILURE(Begin());
    struct Command {
        int button;
        const char* done;  // in the status log when the reply was understood
        bool packet;       // a data packet follows the reply header
    };
    const Command commands[] = {
        {IDC_BTN_GET_USERNUM, "The number of user is: 2", false},
        {IDC_BTN_GET_VERSION, "K4SIM V1.0", true},
        {IDC_BTN_GET_IMAGE, "Collecte Success!", true},
    };
    int faults = 0;
    for (int round = 0; round < 2; ++round) {
        for (const Command& c : commands) {
            for (Fault f : {Fault::Noise, Fault::BadChecksum}) {
                SCOPED_TRACE(std::string(c.done) + (f == Fault::Noise ? " noise" : " bad sum"));
                sim->Inject(f);
                ++faults;
                Click(c.button);
                if (f == Fault::Noise) {
                    EXPECT_TRUE(WaitStatus(c.done)) << Status();
                } else {
                    EXPECT_TRUE(Until([&] {
                        return Returned() == "Error: format of returned data!";
                    })) << Returned();
                    // The rest of the rejected reply is dropped up to its packet's end mark,
                    // the first 0xF5 after the header (no pixel or text byte is 0xF5), which the
                    // receiver holds as the start of the next header.
                    if (c.packet) {
                        EXPECT_TRUE(Until([&] { return window->Logic()->m_nRxCount > 0; }));
                    }
                    EXPECT_EQ(Status().find(c.done), std::string::npos);
                }
                // The next reply, with no fault, is understood.
                Click(c.button);
                EXPECT_TRUE(WaitStatus(c.done)) << Status();
                EXPECT_EQ(CountOf(Returned(), "Return data of command"), 1u) << Returned();
            }
        }
    }
    EXPECT_EQ(faults, 12);
    ASSERT_NO_FATAL_FAILURE(ExpectPictureOf(1));
    EXPECT_TRUE(window->seen.empty());
}

// A module that does not answer: every command returns at once, and the next one works when the
// module answers again.
TEST_F(FaultTest, AModuleThatNeverAnswers) {
    ASSERT_NO_FATAL_FAILURE(Begin());
    const int buttons[] = {IDC_BTN_GET_USERNUM, IDC_BTN_GET_VERSION, IDC_BTN_GET_IMAGE,
                           IDC_BTN_GET_FEA};
    // Replies dropped by the module.
    for (int button : buttons) {
        sim->Inject(Fault::Drop);
        const uint64_t frames = sim->FramesReceived();
        Click(button);
        EXPECT_EQ(CountOf(Status(), "Send commands:"), 1u) << Status();
        ASSERT_TRUE(Until([&] { return sim->FramesReceived() == frames + 1; }, kReplyWait));
        EXPECT_TRUE(CommandWorks(IDC_BTN_GET_USERNUM, "The number of user is: 2"));
    }

    // A module that stops reading and answering with the line left open.
    ASSERT_TRUE(sim->Hold());
    for (int round = 0; round < 3; ++round) {
        for (int button : buttons) {
            Click(button);
            EXPECT_EQ(CountOf(Status(), "Send commands:"), 1u) << Status();
        }
        // Close and Open return at once too.
        CloseLink();
        Click(IDC_BTN_OPEN);
        EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
        QApplication::processEvents();
    }
    EXPECT_EQ(Status().find("detected"), std::string::npos);
    sim->Resume();
    // The module now answers the dozen commands it held, three pictures among them; commands
    // repeated as fast as the window can may meet that backlog more than three times.
    EXPECT_TRUE(CommandWorks(IDC_BTN_GET_USERNUM, "The number of user is: 2", 8));
    EXPECT_TRUE(CommandWorks(IDC_BTN_GET_IMAGE, "Collecte Success!", 8));
    ASSERT_NO_FATAL_FAILURE(ExpectPictureOf(1));
    EXPECT_TRUE(window->seen.empty());
}

// The link is re-opened while a 360 x 360 picture streams in, by a list change or by Close and
// Open: no deadlock, and the next commands work.
TEST_F(FaultTest, ReopeningWhileAnImageStreams) {
    FaultSimOptions options;
    options.imageWidth = options.imageHeight = 360;
    ASSERT_NO_FATAL_FAILURE(Begin(options));
    auto* baud = Find<QComboBox>(*window, Ctl(IDC_COMBO_BAUD));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Click(IDC_BTN_GET_IMAGE);
        ASSERT_TRUE(Until([&] { return window->Logic()->m_nRxCount > 1000; }, kReplyWait));
        EXPECT_LT(window->Logic()->m_nRxCount, 360u * 360u);  // still streaming
        if (round % 2 == 0) {
            // The operator picks another rate, then back (the module ignores the host's rate).
            baud->setFocus();
            QTest::keyClick(baud, round % 4 == 0 ? Qt::Key_Up : Qt::Key_Down);
            EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
            EXPECT_EQ(window->GetWindowText(IDC_BTN_OPEN), "Close");
        } else {
            CloseLink();
            Click(IDC_BTN_OPEN);
            EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
        }
        EXPECT_TRUE(CommandWorks(IDC_BTN_GET_USERNUM, "The number of user is: 2"));
    }
    EXPECT_TRUE(CommandWorks(IDC_BTN_GET_IMAGE, "Collecte Success!"));
    ASSERT_NO_FATAL_FAILURE(ExpectPictureOf(1));
    EXPECT_TRUE(window->seen.empty());
}

// "Set BaudRate" while a picture streams in: the bytes keep coming while the dialog is up, and
// the link follows the module to its new rate (a module that drops what comes at another rate),
// whether the operator answers after the picture is in or at once, with the rest of the
// abandoned picture still on the line before the module's confirmation.
TEST_F(FaultTest, BaudChangeWhileAnImageStreams) {
    FaultSimOptions options;
    options.imageWidth = options.imageHeight = 360;
    options.strictRate = true;
    ASSERT_NO_FATAL_FAILURE(Begin(options));
    auto* baud = Find<QComboBox>(*window, Ctl(IDC_COMBO_BAUD));

    struct Case {
        const char* rate;
        uint8_t code;       // the module's rate code afterwards
        bool waitInDialog;  // the operator answers only after the picture is in
    };
    const Case cases[] = {{"57600", 4, true},
                          {"19200", 2, true},
                          {"115200", 5, false},
                          {"9600", 1, false},
                          {"38400", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Click(IDC_BTN_GET_IMAGE);
        ASSERT_TRUE(Until([&] { return window->Logic()->m_nRxCount > 1000; }, kReplyWait));
        EXPECT_LT(window->Logic()->m_nRxCount, 360u * 360u);  // still streaming
        bool completedInDialog = false;
        window->answers.push_back(Operate([&](QDialog& d) {
            auto* list = d.findChild<QComboBox*>();
            ASSERT_NE(list, nullptr);
            if (c.waitInDialog)
                completedInDialog = WaitStatus("Collecte Success!");
            list->setCurrentIndex(list->findText(c.rate));
            d.findChild<QPushButton*>(QStringLiteral("ctl1"))->click();
        }));
        Click(IDC_BTN_SET_BAUD);
        if (c.waitInDialog) {
            EXPECT_TRUE(completedInDialog) << Status();
            ASSERT_NO_FATAL_FAILURE(ExpectPictureOf(1));
        }
        // The confirmation is understood and the link follows when the timer runs out.
        EXPECT_TRUE(WaitStatus("Set baudrate successfully!")) << Status() << "\n" << Returned();
        ASSERT_TRUE(Until([&] { return !window->IsTimerActive(1); }, kReplyWait));
        QApplication::processEvents();
        EXPECT_EQ(baud->currentText().toStdString(), c.rate);
        EXPECT_EQ(sim->BaudCode(), c.code);
        EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
        EXPECT_TRUE(CommandWorks(IDC_BTN_GET_USERNUM, "The number of user is: 2"));
    }
    EXPECT_TRUE(CommandWorks(IDC_BTN_GET_IMAGE, "Collecte Success!"));
    ASSERT_NO_FATAL_FAILURE(ExpectPictureOf(1));
    EXPECT_EQ(Boxes(""), 0u);
}

// The window closed while packets flow: it ends cleanly and lets go of the port, which a
// second port object then opens.
TEST_F(FaultTest, ClosingTheWindowInTheMiddleOfADownload) {
    FaultSimOptions options;
    options.pace = true;
    options.baudCode = 1;
    ASSERT_NO_FATAL_FAILURE(Begin(options));
    ASSERT_NO_FATAL_FAILURE(ChooseBinFile(WriteBin("user.bin", Pattern(100 * 120, 9)), false));
    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(WaitPacketsStored(10)) << Status();
    window->done(QDialog::Rejected);
    EXPECT_EQ(window->Logic(), nullptr);
    QApplication::processEvents();  // wake-ups still on their way find no logic
    EXPECT_FALSE(sim->Download().complete);
    window.reset();

    NoOwner owner;
    CSerialPort port(*ports);
    ASSERT_TRUE(port.Open(&owner, kCom, "baud=9600 parity=N data=8 stop=1", EV_RXCHAR, 4096));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(owner.failures.empty());
    port.Close();
}

// A second window on the same port is refused; the first goes on working, and once it lets go
// the second one gets the port.
TEST_F(FaultTest, ASecondInstanceCannotTakeThePort) {
    ASSERT_NO_FATAL_FAILURE(Begin());
    auto second = NewWindow();
    QTest::mouseClick(second->Control(IDC_BTN_OPEN), Qt::LeftButton);
    EXPECT_EQ(second->GetWindowText(IDC_LABEL_PORT_STATUS), "ERROR");
    EXPECT_EQ(second->GetWindowText(IDC_BTN_OPEN), "Open");
    EXPECT_TRUE(second->seen.empty());

    EXPECT_TRUE(CommandWorks(IDC_BTN_GET_USERNUM, "The number of user is: 2"));
    EXPECT_TRUE(CommandWorks(IDC_BTN_GET_IMAGE, "Collecte Success!"));

    CloseLink();
    // Close does not wait: the monitor lets go of the device on its way out.
    ASSERT_TRUE(Until([&] { return !window->Logic()->m_port.MonitorAlive(); }));
    QTest::mouseClick(second->Control(IDC_BTN_OPEN), Qt::LeftButton);
    EXPECT_EQ(second->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    EXPECT_TRUE(Until(
        [&] {
            return second->GetWindowText(IDC_EDIT_STATUS).find("is detected!") != std::string::npos;
        },
        kReplyWait));
    // Now the first one is refused.
    Click(IDC_BTN_OPEN);
    EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "ERROR");
    second.reset();
    EXPECT_TRUE(window->seen.empty());
}

}  // namespace
}  // namespace k4::test
