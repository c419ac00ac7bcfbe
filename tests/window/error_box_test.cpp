// The "Application Error" box with the window run as the program runs it: the box has no
// owner, the operator can dismiss it, the one that waits for it (Open, or the monitor) waits,
// and the main window stays usable meanwhile.
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>

#include "console/control_ids.h"
#include "tests/window/program_run.h"

namespace k4::test {
namespace {

class ErrorBoxTest : public ::testing::Test {
  protected:
    Pty line;
    PathMap ports{{{3, line.path}}};
    CK4_toolWindow window{ports};

    std::string Status() { return window.GetWindowText(IDC_EDIT_STATUS); }
    bool Sent() { return Status().find("Send commands:") != std::string::npos; }
};

// Line settings the port cannot take: Open shows the box and waits until the operator
// dismisses it (with Escape, as with OK or Enter); only then does the link go on.
TEST_F(ErrorBoxTest, OpenWaitsForABoxTheOperatorCanDismiss) {
    auto* baud = qobject_cast<QComboBox*>(window.Control(IDC_COMBO_BAUD));
    baud->addItem(QStringLiteral("0"));  // a rate no line has
    window.SetCurSel(IDC_COMBO_BAUD, baud->count() - 1);
    bool sentWhileBoxStood = true;
    QPointer<QDialog> box;
    const size_t done = RunAsTheProgram(
        window, {
                    {"window shown", [&] { return window.isVisible(); },
                     [&] { SystemClick(window.Control(IDC_BTN_OPEN)); }},
                    {"box shown", [&] { return (box = ApplicationErrorBox()) != nullptr; },
                     [&] {
                         EXPECT_TRUE(box->windowModality() == Qt::NonModal);
                         EXPECT_EQ(box->parentWidget(), nullptr);
                         sentWhileBoxStood = Sent();
                         SystemKey(box, Qt::Key_Escape);
                     }},
                    {"box dismissed and the link opened", [&] { return !box && Sent(); }, nullptr},
                });
    EXPECT_EQ(done, 3u);
    EXPECT_FALSE(sentWhileBoxStood);
    EXPECT_EQ(window.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    EXPECT_EQ(ApplicationErrorBox(), nullptr);
}

// The module hangs up: the monitor's box stands while the operator closes the link from the
// main window, then is dismissed.
TEST_F(ErrorBoxTest, TheMainWindowStaysUsableWhileTheMonitorsBoxStands) {
    std::string asked;
    QPointer<QDialog> box;
    QString boxText;
    const size_t done = RunAsTheProgram(
        window, {
                    {"window shown", [&] { return window.isVisible(); },
                     [&] { SystemClick(window.Control(IDC_BTN_OPEN)); }},
                    // Hung up once the count query is on the line, so the read fails first.
                    {"link open", [&] { return (asked += line.ReadAvailableText()).size() >= 8; },
                     [&] { line.CloseMaster(); }},
                    {"box shown", [&] { return (box = ApplicationErrorBox()) != nullptr; },
                     [&] {
                         boxText = qobject_cast<QMessageBox*>(box.data())->text();
                         SystemClick(window.Control(IDC_BTN_OPEN));  // reads "Close"
                     }},
                    {"link closed while the box stands",
                     [&] {
                         return window.GetWindowText(IDC_BTN_OPEN) == "Open" &&
                                window.GetWindowText(IDC_LABEL_PORT_STATUS) == " ";
                     },
                     [&] {
                         EXPECT_NE(box, nullptr);
                         SystemKey(box, Qt::Key_Return);
                     }},
                    {"box dismissed", [&] { return !box; }, nullptr},
                });
    EXPECT_EQ(done, 5u);
    EXPECT_TRUE(boxText.startsWith("WARNING:  ReadFile() Failed")) << boxText.toStdString();
}

}  // namespace
}  // namespace k4::test
