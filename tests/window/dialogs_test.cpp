// The small dialogs as widgets, and the same dialogs as the window runs them for the logic.
#include "console/qt/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "console/control_ids.h"
#include "console/dialog_logic.h"
#include "tests/window/window_support.h"

namespace k4::test {
namespace {

// Answers the boxes a dialog shows on its own, recording their texts.
class RecordingRunner : public ModalRunner {
  public:
    // Entry i of texts and entry i of icons describe the same box, since ExecModal appends to both
    // together. A test that expects no box checks that texts is empty.
    std::vector<QString> texts;
    std::vector<QMessageBox::Icon> icons;
    // Nothing is shown and no event loop runs: the box is read and answered at once, so a click
    // that provokes a refusal returns with the text already recorded. A dialog that is not a
    // message box fails the test and is not recorded, yet it too gets Accepted, so the caller
    // carries on.
    int ExecModal(QDialog& dialog) override {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        EXPECT_NE(box, nullptr);
        if (box) {
            texts.push_back(box->text());
            icons.push_back(box->icon());
        }
        return QDialog::Accepted;
    }
};

// Key presses and focus checks depend on the window being active, so this waits up to 5 seconds
// for that. The ASSERT leaves only this function: on a timeout the failure is recorded and the
// calling test still goes on.
void ShowActive(QDialog& dialog) {
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
}

TEST(GetUserNumDialog, StartsWithOneAndOkAsDefault) {
    RecordingRunner runner;
    GetUserNum dialog(runner);
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    EXPECT_EQ(dialog.Edit()->text(), "1");
    EXPECT_EQ(dialog.Edit()->objectName(), "ctl136");
    EXPECT_TRUE(dialog.OkButton()->isDefault());
    EXPECT_NE(dialog.findChild<QPushButton*>("ctl2"), nullptr);
    bool labelled = false;
    // One label with exactly this text is enough, wherever it stands among the dialog's labels.
    for (QLabel* l : dialog.findChildren<QLabel*>()) labelled |= l->text() == "Enter user Num :";
    EXPECT_TRUE(labelled);
}

// Two refusals are told apart. A number outside 1 to 65535, such as 0 or 70000, gets the range
// message with a warning icon; text that does not start with a number gets the other message with
// no icon. Leading digits are enough: "12abc" is accepted as 12, and the space in " 300" is
// skipped. The number column is compared for accepted rows only.
TEST(GetUserNumDialog, RefusesWhatIsNotANumberInRange) {
    const struct {
        const char* typed;
        const char* message;  // nullptr: accepted
        unsigned number;
        QMessageBox::Icon icon;
    } cases[] = {
        {"0", kUserNumOutOfRange, 0, QMessageBox::Warning},
        {"70000", kUserNumOutOfRange, 0, QMessageBox::Warning},
        {"", kUserNumNotANumber, 0, QMessageBox::NoIcon},
        {"abc", kUserNumNotANumber, 0, QMessageBox::NoIcon},
        {"12abc", nullptr, 12, QMessageBox::NoIcon},
        {"65535", nullptr, 65535, QMessageBox::NoIcon},
        {" 300", nullptr, 300, QMessageBox::NoIcon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new runner and dialog for each row, so that the count of one box below belongs to this
        // row alone.
        RecordingRunner runner;
        GetUserNum dialog(runner);
        ShowActive(dialog);
        dialog.Edit()->setText(QString::fromUtf8(c.typed));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        if (c.message) {
            ASSERT_EQ(runner.texts.size(), 1u);
            EXPECT_EQ(runner.texts[0].toStdString(), c.message);
            EXPECT_EQ(runner.icons[0], c.icon);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            // Back to the edit, its text selected for retyping.
            EXPECT_EQ(QApplication::focusWidget(), dialog.Edit());
            EXPECT_EQ(dialog.Edit()->selectedText(), QString::fromUtf8(c.typed));
        } else {
            EXPECT_TRUE(runner.texts.empty());
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.UserNum(), c.number);
        }
    }
}

// Both dialogs share one runner, so the last check covers both: neither confirming 77 nor
// cancelling may show a box.
TEST(GetUserNumDialog, EnterConfirmsAndEscapeCancels) {
    RecordingRunner runner;
    GetUserNum typed(runner);
    ShowActive(typed);
    typed.Edit()->setText("77");
    // The key goes to the edit, not to the button; the dialog has to turn it into its default
    // button, OK, and run the same check as a click.
    QTest::keyClick(typed.Edit(), Qt::Key_Return);
    EXPECT_EQ(typed.result(), QDialog::Accepted);
    EXPECT_EQ(typed.UserNum(), 77u);

    GetUserNum cancelled(runner);
    ShowActive(cancelled);
    QTest::keyClick(cancelled.Edit(), Qt::Key_Escape);
    EXPECT_FALSE(cancelled.isVisible());
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(runner.texts.empty());
}

TEST(SetBaudRateDialog, ReturnsTheChosenIndexAndForever) {
    SetBaudRate dialog;
    EXPECT_EQ(dialog.windowTitle(), "Set BaudRate");
    // This must stop the test when the counts differ, because the loop uses the list's positions
    // to index BaudDialogEntries(). The order matters as much as the texts: the dialog reports its
    // choice as an index.
    ASSERT_EQ(dialog.List()->count(), static_cast<int>(BaudDialogEntries().size()));
    for (int i = 0; i < dialog.List()->count(); ++i)
        EXPECT_EQ(dialog.List()->itemText(i).toStdString(),
                  BaudDialogEntries()[static_cast<size_t>(i)]);
    EXPECT_EQ(dialog.List()->currentText(), "9600");
    EXPECT_FALSE(dialog.ForeverBox()->isChecked());
    EXPECT_EQ(dialog.ForeverBox()->text(), "Forever");

    ShowActive(dialog);
    dialog.List()->setCurrentIndex(3);
    // The box starts unchecked, as checked above, so a single click turns it on.
    QTest::mouseClick(dialog.ForeverBox(), Qt::LeftButton);
    QTest::mouseClick(dialog.findChild<QPushButton*>("ctl1"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.SelectedIndex(), 3);
    EXPECT_TRUE(dialog.Forever());
}

// The first loop compares each list with the RegModeLists() entry at the same position; the end of
// the test then confirms the dialog untouched and reads the six selections back as texts, in that
// same order.
TEST(SetRegModeDialog, OffersTheSixListsWithTheirDefaults) {
    RecordingRunner runner;
    CSetRegModeDlg dialog(runner);
    EXPECT_EQ(dialog.windowTitle(), "DialogEnrollModeConfigure");
    for (int i = 0; i < 6; ++i) {
        const RegModeList& request = RegModeLists()[static_cast<size_t>(i)];
        QComboBox* list = dialog.List(i);
        EXPECT_EQ(list->objectName(), Ctl(request.id));
        EXPECT_EQ(list->count(), static_cast<int>(request.entries.size()));
        EXPECT_EQ(list->currentIndex(), request.defaultIndex);
        EXPECT_EQ(list->accessibleName().toStdString(), request.label);
    }
    // Qt makes push buttons in a dialog autoDefault unless told otherwise, and Return would then
    // press one of them. Both properties have to be off on every button for Return to confirm
    // nothing here.
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
    }
    EXPECT_EQ(dialog.OkButton()->objectName(), "ctl1062");
    EXPECT_EQ(dialog.CancelButton()->objectName(), "ctl1068");

    ShowActive(dialog);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Written out rather than taken from RegModeLists(): the loop above compares the dialog with
    // that table, so a default changed in the table itself would show up only here.
    const std::array<std::string, 6> defaults = {"1CNR",
                                                 "4",
                                                 "0 disable hand detection",
                                                 "3",
                                                 "0 Self-learn after return",
                                                 "0 comparison directly"};
    EXPECT_EQ(dialog.Selections(), defaults);
}

TEST(SetRegModeDialog, RefusesAMissingHomologyLevelAndStaysOpen) {
    RecordingRunner runner;
    CSetRegModeDlg dialog(runner);
    ShowActive(dialog);
    // The entry is looked up by its text. If it were absent, findText would give -1 and the list
    // would be left with no selection at all.
    dialog.List(1)->setCurrentIndex(dialog.List(1)->findText("----"));
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    ASSERT_EQ(runner.texts.size(), 1u);
    EXPECT_EQ(runner.texts[0].toStdString(), kHomologyRefusal);
    EXPECT_TRUE(dialog.isVisible());
    // The list still stands at "----", so this also shows that Cancel does not run the check: the
    // count of boxes stays at 1.
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(runner.texts.size(), 1u);
}

TEST(SetRegModeDialog, EscapeCancels) {
    RecordingRunner runner;
    CSetRegModeDlg dialog(runner);
    ShowActive(dialog);
    // Sent to a list inside the dialog, as when the operator has just used it; the key has to get
    // from there to the dialog to reject it.
    QTest::keyClick(dialog.List(0), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// The input is a run of description|patterns| pairs. A description that already ends in its
// pattern in brackets is kept as it is; otherwise the patterns are added in brackets, with
// semicolons turned into spaces, so "Bin files|*.bin;*.hex|" gives "Bin files (*.bin *.hex)".
// Several pairs are joined with ";;", and an empty filter stays empty.
TEST(FileDialogs, FiltersBecomeQtNameFilters) {
    const struct {
        const char* windows;
        const char* qt;
    } cases[] = {
        {"fingerprints files (*.BMP)|*.BMP|", "fingerprints files (*.BMP)"},
        {"(*.bin)|*.bin|", "(*.bin)"},
        {"Bin files|*.bin;*.hex|All|*.*|", "Bin files (*.bin *.hex);;All (*.*)"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtNameFilters(c.windows).toStdString(), c.qt) << c.windows;
}

// ---------------------------------------------------------------- through the window

class WindowDialogsTest : public ::testing::Test {
  protected:
    // Declared before the window, which is built from it: members are constructed in this order
    // and destroyed in reverse.
    ListedPortMap ports;
    TestWindow window{ports};
    // Each modal the window runs uses up one queued answer, so one left over means that an
    // expected dialog or box never came.
    void TearDown() override { EXPECT_TRUE(window.answers.empty()) << "modals not shown"; }
};

TEST_F(WindowDialogsTest, UserNumberDialogRetriesUntilValid) {
    window.answers.push_back(Operate([](QDialog& d) {
        auto* dialog = qobject_cast<GetUserNum*>(&d);
        ASSERT_NE(dialog, nullptr);
        dialog->Edit()->setText("0");
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);  // refused: the box below
        EXPECT_TRUE(dialog->isVisible());
        dialog->Edit()->setText("300");
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    }));
    // Queued second because the box opens second, while the first answer is still operating the
    // dialog. The click on OK with "0" returns only once this one has dismissed the box, and the
    // dialog then goes on to "300".
    window.answers.push_back(Dismiss());  // "Enter an integer between 1 and 65535."
    unsigned number = 0;
    EXPECT_TRUE(window.DoGetUserNumDialog(number));
    EXPECT_EQ(number, 300u);
    ASSERT_EQ(window.BoxTexts().size(), 1u);
    EXPECT_EQ(window.BoxTexts()[0].toStdString(), kUserNumOutOfRange);

    window.answers.push_back(Operate([](QDialog& d) { d.reject(); }));
    EXPECT_FALSE(window.DoGetUserNumDialog(number));
}

TEST_F(WindowDialogsTest, BaudDialogReportsItsChoice) {
    window.answers.push_back(Operate([](QDialog& d) {
        auto* dialog = qobject_cast<SetBaudRate*>(&d);
        ASSERT_NE(dialog, nullptr);
        dialog->List()->setCurrentIndex(0);
        QTest::mouseClick(d.findChild<QPushButton*>("ctl1"), Qt::LeftButton);
    }));
    // Both start at values the dialog must not report, so the checks for 0 and false fail unless
    // each is really written.
    int index = -1;
    bool keep = true;
    EXPECT_TRUE(window.DoSetBaudRateDialog(index, keep));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(keep);

    window.answers.push_back(Operate(
        [](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("ctl2"), Qt::LeftButton); }));
    EXPECT_FALSE(window.DoSetBaudRateDialog(index, keep));
}

TEST_F(WindowDialogsTest, SetButtonSendsNothingAfterTheRefusalThenCancel) {
    window.answers.push_back(Operate([](QDialog& d) {
        auto* dialog = qobject_cast<CSetRegModeDlg*>(&d);
        ASSERT_NE(dialog, nullptr);
        // Chosen by position here: the seventh entry of the second list.
        dialog->List(1)->setCurrentIndex(6);  // "----"
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    }));
    window.answers.push_back(Dismiss());  // the refusal
    QTest::mouseClick(window.Control(IDC_BTN_SET_REGMODE), Qt::LeftButton);
    ASSERT_EQ(window.BoxTexts().size(), 1u);
    EXPECT_EQ(window.BoxTexts()[0].toStdString(), kHomologyRefusal);
    // The evidence that the cancelled dialog started nothing: none of the timers 3 to 7 is
    // running.
    for (int id = 3; id <= 7; ++id) EXPECT_FALSE(window.IsTimerActive(id));
}

TEST_F(WindowDialogsTest, SaveDialogAddsTheDefaultExtensionAndAsksBeforeOverwriting) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString typed = dir.filePath("capture");
    FileDialogSpec request;
    request.save = true;
    request.defaultName = "fingerprints";
    request.defaultExt = "fingerprints";
    request.filter = "fingerprints files (*.BMP)|*.BMP|";

    window.answers.push_back(Operate([&](QDialog& d) {
        auto* dialog = qobject_cast<QFileDialog*>(&d);
        ASSERT_NE(dialog, nullptr);
        // Qt's own dialog is required, since the test drives it as a widget; a platform dialog
        // could not be operated this way.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), QStringList{"fingerprints files (*.BMP)"});
        dialog->selectFile(typed);
        // QFileDialog declares accept() protected, while it is public in QDialog. The call through
        // the base is virtual, so QFileDialog's own handling still runs.
        static_cast<QDialog*>(dialog)->accept();
    }));
    std::string path;
    ASSERT_TRUE(window.DoFileDialog(request, path));
    // The added extension comes from defaultExt, not from the filter's *.BMP: "capture" becomes
    // "capture.fingerprints".
    EXPECT_EQ(QString::fromStdString(path), typed + ".fingerprints");

    // The file exists now: accepting asks first; declining keeps the dialog open.
    QFile existing(QString::fromStdString(path));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    int prompts = 0;
    window.answers.push_back(Operate([&](QDialog& d) {
        auto* dialog = qobject_cast<QFileDialog*>(&d);
        ASSERT_NE(dialog, nullptr);
        // The overwrite question is the file dialog's own box and takes no queued answer. accept()
        // blocks in that box's event loop, so the click on No has to be scheduled beforehand; the
        // timer fires inside that loop.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++prompts;
                box->button(QMessageBox::No)->click();
            }
        });
        dialog->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept();
        EXPECT_TRUE(dialog->isVisible());
    }));
    EXPECT_FALSE(window.DoFileDialog(request, path));
    EXPECT_EQ(prompts, 1);
}

TEST_F(WindowDialogsTest, OpenDialogReturnsAnExistingFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("module.bin");
    QFile f(file);
    // Opening for writing creates the empty file, which has to be there because the dialog is in
    // ExistingFile mode.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    FileDialogSpec request;
    request.defaultExt = "upg";
    request.filter = "(*.bin)|*.bin|";
    window.answers.push_back(Operate([&](QDialog& d) {
        auto* dialog = qobject_cast<QFileDialog*>(&d);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->nameFilters(), QStringList{"(*.bin)"});
        dialog->selectFile(file);
        static_cast<QDialog*>(dialog)->accept();
    }));
    std::string path;
    ASSERT_TRUE(window.DoFileDialog(request, path));
    // The name comes back unchanged: "module.bin" has a suffix, so the default "upg" is not added.
    EXPECT_EQ(QString::fromStdString(path), file);
}

}  // namespace
}  // namespace k4::test
