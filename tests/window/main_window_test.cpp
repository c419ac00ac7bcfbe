// The main window as real widgets: controls, defaults, layout, keyboard, menu and routing.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cmath>

#include "console/control_ids.h"
#include "console/main_window_controls.h"
#include "console/qt/bmpbutton.h"
#include "console/qt/dialog_units.h"
#include "console/qt/dialogs.h"
#include "tests/window/window_support.h"

namespace k4::test {
namespace {

class MainWindowTest : public ::testing::Test {
  protected:
    ListedPortMap ports{{5, 2, 12}};
    TestWindow window{ports};

    template <class W>
    W* ctl(int id) {
        return Find<W>(window, Ctl(id));
    }
    void ShowActive() {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
    }
    void TearDown() override { EXPECT_TRUE(window.answers.empty()) << "modals not shown"; }
};

TEST_F(MainWindowTest, OpensWithTheDefaultsOfEveryList) {
    const struct {
        int id;
        const char* text;
        int count;
    } lists[] = {
        {IDC_COMBO_BAUD, "115200", 8},      {IDC_COMBO_PARITY, "NONE", 3},
        {IDC_COMBO_DATABITS, "8", 4},       {IDC_COMBO_STOPBITS, "1", 3},
        {IDC_COMBO_REGMODE, "1CNR", 7},     {IDC_COMBO_ROLE, "1", 3},
        {IDC_COMBO_START_COLOR, "----", 9}, {IDC_COMBO_END_COLOR, "----", 9},
        {IDC_COMBO_PERIOD, "----", 5},      {IDC_COMBO_BINTYPE, "User File", 2},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.id);
        auto* combo = ctl<QComboBox>(l.id);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentText().toStdString(), l.text);
        EXPECT_EQ(combo->count(), l.count);
        EXPECT_FALSE(combo->isEditable());
    }
    EXPECT_EQ(ctl<QLineEdit>(IDC_EDIT_USERID)->text(), "0");
    EXPECT_TRUE(ctl<QCheckBox>(IDC_CHECK_AUTORESET)->isChecked());
    EXPECT_EQ(ctl<QLabel>(IDC_LABEL_RXCOUNT)->text(), "0");
    EXPECT_EQ(ctl<QPushButton>(IDC_BTN_OPEN)->text(), "Open");
    EXPECT_EQ(ctl<QLineEdit>(IDC_EDIT_ADDRESS)->text(), "0x00000000");
    EXPECT_EQ(window.windowTitle(), "VelmoraComTool_V3.8.1");

    for (int id :
         {IDC_COMBO_PARITY, IDC_COMBO_DATABITS, IDC_COMBO_STOPBITS, IDC_BTN_START_DOWNLOAD})
        EXPECT_FALSE(window.Control(id)->isEnabled()) << id;
    for (int id :
         {IDC_COMBO_PORT, IDC_COMBO_BAUD, IDC_BTN_OPEN, IDC_EDIT_ADDRESS, IDC_BTN_GET_IMAGE})
        EXPECT_TRUE(window.Control(id)->isEnabled()) << id;
}

TEST_F(MainWindowTest, PortListShowsTheFoundPortsAscending) {
    auto* combo = ctl<QComboBox>(IDC_COMBO_PORT);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "COM2");
    EXPECT_EQ(combo->itemText(1), "COM5");
    EXPECT_EQ(combo->itemText(2), "COM12");
    EXPECT_EQ(combo->currentIndex(), 0);
}

TEST_F(MainWindowTest, WithoutPortsTheListIsEmptyAndNothingIsSelected) {
    ListedPortMap none;
    TestWindow empty(none);
    auto* combo = Find<QComboBox>(empty, Ctl(IDC_COMBO_PORT));
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(empty.GetCurSel(IDC_COMBO_PORT), -1);
}

TEST_F(MainWindowTest, WindowHasAFixedFrameWithoutMaximiseBox) {
    const DialogUnits& du = window.Units();
    const QSize size(std::lround(575 * du.BaseX() / 4.0), std::lround(386 * du.BaseY() / 8.0));
    EXPECT_EQ(window.minimumSize(), size);
    EXPECT_EQ(window.maximumSize(), size);
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    EXPECT_EQ(window.font().pointSize(), 9);
    const QString family = window.font().family();
    EXPECT_TRUE(family == "SimSun" || family == "宋体" || family == "WenQuanYi Micro Hei")
        << family.toStdString();
}

TEST_F(MainWindowTest, DialogUnitsFollowTheFontMetrics) {
    const QFontMetrics fm(window.font());
    const int avg = std::lround(
        fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0);
    EXPECT_EQ(window.Units().BaseX(), avg);
    EXPECT_EQ(window.Units().BaseY(), fm.height());
}

TEST_F(MainWindowTest, ControlsSitWhereTheTemplatePutsThem) {
    const DialogUnits& du = window.Units();
    auto px = [&](int v, int base, int div) {
        return static_cast<int>(std::lround(v * base / double(div)));
    };
    const struct {
        int id, x, y, cx, cy;
        bool fixedHeight;
    } cases[] = {
        {IDC_BTN_OPEN, 15, 103, 47, 15, true},
        {IDC_EDIT_RETURN, 128, 19, 211, 94, true},
        {IDC_EDIT_STATUS, 129, 144, 210, 140, true},
        {IDC_IMAGE, 365, 17, 182, 207, true},
        {IDC_BTN_START_DOWNLOAD, 263, 356, 65, 15, true},
        {IDC_PROGRESS_DOWNLOAD, 7, 309, 331, 7, true},
        {IDC_LABEL_RXCOUNT, 276, 117, 40, 8, true},
        {IDC_BTN_SAVE_IMAGE, 497, 250, 53, 14, true},
        {IDC_COMBO_BAUD, 63, 35, 46, 0, false},
        {IDC_COMBO_ROLE, 95, 171, 24, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* w = window.Control(c.id);
        ASSERT_NE(w, nullptr);
        const QPoint at = w->mapTo(&window, QPoint(0, 0));
        EXPECT_EQ(at.x(), px(c.x, du.BaseX(), 4));
        EXPECT_EQ(at.y(), px(c.y, du.BaseY(), 8));
        EXPECT_EQ(w->width(), px(c.cx, du.BaseX(), 4));
        if (c.fixedHeight) {
            EXPECT_EQ(w->height(), px(c.cy, du.BaseY(), 8));
        }
    }
    auto* group = Find<QGroupBox>(window, "grpComPortInit");
    EXPECT_EQ(group->geometry(), QRect(px(7, du.BaseX(), 4), px(7, du.BaseY(), 8),
                                       px(115, du.BaseX(), 4), px(115, du.BaseY(), 8)));
    EXPECT_EQ(group->title(), "ComPort Init");
    EXPECT_EQ(Find<QGroupBox>(window, "grpDownload")->alignment() & Qt::AlignHCenter,
              Qt::AlignHCenter);
}

TEST_F(MainWindowTest, ControlsBelongToTheirGroupBoxes) {
    const struct {
        const char* group;
        std::vector<int> ids;
    } groups[] = {
        {"grpComPortInit", {1000, 1001, 1002, 1003, 1004, 1005, 1006}},
        {"grpFunction",
         {1010, 1011, 1012, 1013, 1014, 1021, 1022, 1025, 1032, 1033, 1057, 1058, 1059, 1023}},
        {"grpDownload", {1016, 1017, 1018, 1049, 1051, 1060}},
        {"grpShowImage", {1034}},
        {"grpVantroDebug", {1045, 1047}},
    };
    for (const auto& g : groups) {
        auto* box = Find<QGroupBox>(window, g.group);
        ASSERT_NE(box, nullptr);
        for (int id : g.ids) {
            QWidget* w = window.Control(id);
            EXPECT_EQ(w->parentWidget(), box) << id;
            // Inside the frame, as drawn.
            EXPECT_TRUE(box->rect().contains(w->geometry())) << id;
        }
    }
    for (int id : {1007, 1009, 1015, 1019, 1026, 1035, 1036, 1046, 1064, 1068, 1069, 1070})
        EXPECT_EQ(window.Control(id)->parentWidget(), &window) << id;
}

TEST_F(MainWindowTest, TabOrderFollowsTheTemplate) {
    const std::vector<int> expected = {1000, 1001, 1002, 1003, 1004, 1005, 1009, 1010, 1011, 1012,
                                       1013, 1014, 1016, 1017, 1018, 1021, 1022, 1025, 1032, 1033,
                                       1034, 1035, 1036, 1045, 1047, 1049, 1051, 1057, 1058, 1059,
                                       1060, 1023, 1068, 1069, 1064, 1046, 1070};
    std::vector<int> chain;
    QWidget* w = window.Control(1000);
    for (size_t guard = 0; guard < 1000 && w; ++guard) {
        if (w->focusPolicy() & Qt::TabFocus) {
            const int id = w->property("controlId").toInt();
            if (!chain.empty() && id == chain.front())
                break;
            chain.push_back(id);
        }
        w = w->nextInFocusChain();
    }
    EXPECT_EQ(chain, expected);
    // The return log and the labels are outside the tab order.
    EXPECT_FALSE(window.Control(IDC_EDIT_RETURN)->focusPolicy() & Qt::TabFocus);
}

TEST_F(MainWindowTest, TabKeyMovesThroughEnabledControls) {
    ShowActive();
    EXPECT_EQ(QApplication::focusWidget(), window.Control(1000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.Control(1001));
    // The disabled parity, data and stop lists are skipped.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.Control(1005));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.Control(1009));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.Control(1010));
}

QString AccessibleName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

TEST_F(MainWindowTest, EveryControlHasAnAccessibleName) {
    const struct {
        int id;
        const char* name;
    } named[] = {
        {1007, "Return data from ComPort:"},
        {1009, "Status Information:"},
        {1000, "PortNumber:"},
        {1001, "BaudRate:"},
        {1002, "ParityCheck:"},
        {1003, "DataBit:"},
        {1004, "StopBit:"},
        {1057, "Reg Mode:"},
        {1058, "Role:"},
        {1049, "BinFile Type:"},
        {1059, "Id:"},
        {1051, "Addr:"},
        {1016, "BinFile path"},
        {1017, "Browse bin file"},
        {1068, "Start color："},
        {1069, "End Color："},
        {1064, "Display period："},
        {1011, "Reg User"},
        {1060, "AutoReset"},
        {1034, "Image"},
    };
    // A list's or an edit's name is the label beside it; a button's is its caption.
    for (const auto& n : named) {
        QWidget* w = window.Control(n.id);
        const QString name =
            w->accessibleName().isEmpty() ? AccessibleName(w) : w->accessibleName();
        EXPECT_EQ(name.toStdString(), n.name) << n.id;
    }
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (qobject_cast<QMenu*>(w) || !w->property("controlId").isValid() ||
            w == window.Control(IDC_LABEL_PORT_STATUS))
            continue;
        EXPECT_FALSE(AccessibleName(w).isEmpty()) << w->objectName().toStdString();
    }
    // The two labels whose text is a state say what they are for in their description.
    EXPECT_EQ(window.Control(IDC_LABEL_PORT_STATUS)->accessibleDescription(), "Port status");
    EXPECT_EQ(window.Control(IDC_LABEL_RXCOUNT)->accessibleDescription(), "Num of Return data:");
    // A label leads to the list it names.
    EXPECT_EQ(Find<QLabel>(window, "lblBaudRate")->buddy(), window.Control(1001));
}

// As an assistive tool reads the window: a control whose text changes is heard with the text it
// shows now.
TEST_F(MainWindowTest, ControlsWhoseTextChangesAreHeardWithTheirCurrentText) {
    const struct {
        int id;
        const char* text;
    } cases[] = {
        {IDC_BTN_OPEN, "Close"},  {IDC_LABEL_PORT_STATUS, "OK"}, {IDC_LABEL_PORT_STATUS, "ERROR"},
        {IDC_LABEL_RXCOUNT, "8"}, {IDC_BTN_OPEN, "Open"},
    };
    for (const auto& c : cases) {
        window.SetWindowText(c.id, c.text);
        EXPECT_EQ(AccessibleName(window.Control(c.id)).toStdString(), c.text) << c.id;
    }
    window.Logic()->m_nRxCount = 132;
    window.Logic()->RefreshView();
    EXPECT_EQ(AccessibleName(window.Control(IDC_LABEL_RXCOUNT)), "132");
}

// Text put into the Addr field through the accessibility interface (as an assistive tool or a
// paste from one does) is the operator's edit: read back, and kept by the next refresh.
TEST_F(MainWindowTest, AddressSetThroughAccessibilityIsTheOperatorsEdit) {
    QAccessibleInterface* iface =
        QAccessible::queryAccessibleInterface(window.Control(IDC_EDIT_ADDRESS));
    ASSERT_NE(iface, nullptr);
    iface->setText(QAccessible::Value, QStringLiteral("0x00001000"));
    EXPECT_EQ(window.Logic()->m_strAddress, "0x00001000");
    window.Logic()->RefreshView();
    EXPECT_EQ(ctl<QLineEdit>(IDC_EDIT_ADDRESS)->text(), "0x00001000");
    ASSERT_NE(iface->editableTextInterface(), nullptr);
    iface->editableTextInterface()->insertText(10, QStringLiteral("2"));
    EXPECT_EQ(window.Logic()->m_strAddress, "0x000010002");
}

// With the fonts at hand, every static, button and check box shows its whole text; grown
// controls keep their order: no two controls of a group overlap.
TEST_F(MainWindowTest, NoTextOfTheWindowIsClipped) {
    window.SetWindowText(IDC_BTN_OPEN, "Close");
    window.SetWindowText(IDC_LABEL_PORT_STATUS, "ERROR");
    window.SetWindowText(IDC_LABEL_RXCOUNT, "4294967295");
    int checked = 0;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else
            continue;
        if (text.isEmpty() || qobject_cast<CBmpButton*>(w))
            continue;
        ++checked;
        const QRect area = TextRect(*w);
        EXPECT_GE(area.width(), w->fontMetrics().horizontalAdvance(text))
            << w->objectName().toStdString() << " \"" << text.toStdString() << "\"";
        EXPECT_GE(area.height(), w->fontMetrics().height() - 1) << w->objectName().toStdString();
        // Inside its window and its group box.
        EXPECT_TRUE(QRect(QPoint(0, 0), w->parentWidget()->size()).contains(w->geometry()))
            << w->objectName().toStdString();
    }
    int texts = 1;  // the port status label, empty in the template
    for (const ControlSpec& c : MainWindowControls())
        texts += (c.kind == ControlKind::Static || c.kind == ControlKind::PushButton ||
                  c.kind == ControlKind::CheckBox) &&
                 *c.text != '\0';
    EXPECT_EQ(checked, texts);
    // What a text takes up reaches no other control of its row: the order is kept.
    for (QWidget* w : window.findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        if ((!label && !button) || qobject_cast<CBmpButton*>(w))
            continue;
        const QString text = label ? label->text() : button->text();
        const QRect area = TextRect(*w).translated(w->pos());
        const int width = w->fontMetrics().horizontalAdvance(text);
        const bool right = label && (label->alignment() & Qt::AlignRight);
        const QRect used = right ? QRect(area.right() - width + 1, area.top(), width, area.height())
                                 : QRect(area.left(), area.top(), width, area.height());
        for (QObject* o : w->parentWidget()->children()) {
            auto* other = qobject_cast<QWidget*>(o);
            if (other && other != w && !other->isWindow() && !qobject_cast<QGroupBox*>(other)) {
                EXPECT_FALSE(used.intersects(other->geometry()))
                    << w->objectName().toStdString() << " reaches "
                    << other->objectName().toStdString();
            }
        }
    }
}

// The LED controls stand in two rows of four columns below the Show Image group, as the
// template draws them: a label grown to show its text takes its column with it, on both rows,
// and the rows still end where the group ends.
TEST_F(MainWindowTest, LedRowsKeepTheirColumnsWithinTheImageGroup) {
    auto* startLabel = Find<QLabel>(window, QStringLiteral("lblStartColor"));
    auto* endLabel = Find<QLabel>(window, QStringLiteral("lblEndColor"));
    auto* periodLabel = Find<QLabel>(window, QStringLiteral("lblDisplayPeriod"));
    auto* group = Find<QGroupBox>(window, QStringLiteral("grpShowImage"));
    ASSERT_TRUE(startLabel && endLabel && periodLabel && group);
    QWidget* start = window.Control(IDC_COMBO_START_COLOR);
    QWidget* end = window.Control(IDC_COMBO_END_COLOR);
    QWidget* period = window.Control(IDC_COMBO_PERIOD);
    QWidget* send = window.Control(IDC_BTN_LED_SEND);
    QWidget* stop = window.Control(IDC_BTN_LED_STOP);
    const QRect g = group->geometry();
    const std::vector<std::pair<QWidget*, QWidget*>> columns = {
        {startLabel, periodLabel}, {start, period}, {endLabel, send}};
    for (const auto& [top, bottom] : columns)
        EXPECT_EQ(top->x(), bottom->x())
            << top->objectName().toStdString() << " / " << bottom->objectName().toStdString();
    EXPECT_EQ(end->geometry().right(), stop->geometry().right());
    EXPECT_EQ(startLabel->x(), g.left());
    for (QWidget* w :
         std::vector<QWidget*>{startLabel, start, endLabel, end, periodLabel, period, send, stop}) {
        EXPECT_LE(w->geometry().right(), g.right()) << w->objectName().toStdString();
        EXPECT_GE(w->width(), TextFitWidth(*w)) << w->objectName().toStdString();
    }
    // Each control clear of the next on its row.
    for (const auto& row : {std::vector<QWidget*>{startLabel, start, endLabel, end},
                            std::vector<QWidget*>{periodLabel, period, send, stop}})
        for (size_t i = 1; i < row.size(); ++i)
            EXPECT_LT(row[i - 1]->geometry().right(), row[i]->x())
                << row[i]->objectName().toStdString();
}

TEST_F(MainWindowTest, OnlyThePortStatusLabelIsRed) {
    for (QWidget* w : window.findChildren<QWidget*>()) {
        for (QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor color = w->palette().color(group, QPalette::WindowText);
            if (w == window.Control(IDC_LABEL_PORT_STATUS))
                EXPECT_EQ(color, QColor(255, 0, 0));
            else
                EXPECT_EQ(color, QApplication::palette(w).color(group, QPalette::WindowText))
                    << w->objectName().toStdString();
        }
    }
}

TEST_F(MainWindowTest, NoButtonOfTheMainWindowIsADefaultButton) {
    for (QPushButton* b : window.findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }
}

TEST_F(MainWindowTest, ButtonClickReachesItsHandler) {
    // Port closed: "Get Version" reaches SendCommand, which refuses with its box.
    window.answers.push_back(Dismiss());
    QTest::mouseClick(window.Control(IDC_BTN_GET_VERSION), Qt::LeftButton);
    ASSERT_EQ(window.BoxTexts().size(), 1u);
    EXPECT_EQ(window.BoxTexts()[0], "Please open serial port first!");
    EXPECT_EQ(window.seen[0].title, kAppName);
}

TEST_F(MainWindowTest, ProgrammaticSelectionRaisesNoSelectionChange) {
    auto* binType = ctl<QComboBox>(IDC_COMBO_BINTYPE);
    window.SetCurSel(IDC_COMBO_BINTYPE, 0);
    QApplication::processEvents();
    EXPECT_EQ(binType->currentIndex(), 0);
    EXPECT_EQ(window.Logic()->m_nBinType, 1);  // the handler did not run
    EXPECT_TRUE(window.Control(IDC_EDIT_ADDRESS)->isEnabled());

    // The operator's choice does: "User File" -> "Program" disables the address.
    window.SetCurSel(IDC_COMBO_BINTYPE, 1);
    QTest::keyClick(binType, Qt::Key_Up);
    EXPECT_EQ(binType->currentIndex(), 0);
    EXPECT_EQ(window.Logic()->m_nBinType, 0);
    EXPECT_FALSE(window.Control(IDC_EDIT_ADDRESS)->isEnabled());
    EXPECT_FALSE(window.IsWindowEnabled(IDC_EDIT_ADDRESS));
}

TEST_F(MainWindowTest, TypedAddressIsReadBackAndProgramTextIsNoEdit) {
    auto* addr = ctl<QLineEdit>(IDC_EDIT_ADDRESS);
    addr->setFocus();
    addr->setCursorPosition(addr->text().size());
    QTest::keyClicks(addr, "12");
    EXPECT_EQ(window.Logic()->m_strAddress, "0x0000000012");

    // A refresh pushing the same text leaves the operator's cursor where it was.
    addr->setCursorPosition(4);
    window.Logic()->RefreshView();
    EXPECT_EQ(addr->cursorPosition(), 4);

    // The program's own text is not read back as an edit.
    window.SetWindowText(IDC_EDIT_ADDRESS, "0x00001000");
    EXPECT_EQ(addr->text(), "0x00001000");
    EXPECT_EQ(window.Logic()->m_strAddress, "0x0000000012");
}

TEST_F(MainWindowTest, ControlTextsMapToTheirWidgets) {
    window.SetWindowText(IDC_BTN_OPEN, "Close");
    window.SetWindowText(IDC_LABEL_PORT_STATUS, "OK");
    window.SetWindowText(IDC_EDIT_USERID, "42");
    EXPECT_EQ(ctl<QPushButton>(IDC_BTN_OPEN)->text(), "Close");
    EXPECT_EQ(window.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    EXPECT_EQ(window.GetWindowText(IDC_EDIT_USERID), "42");
    EXPECT_EQ(window.GetWindowText(IDC_COMBO_BAUD), "115200");
    EXPECT_EQ(window.GetLBText(IDC_COMBO_BAUD, 7), "921600");
    EXPECT_EQ(window.GetLBText(IDC_COMBO_BAUD, 8), "");
    EXPECT_EQ(window.GetLBText(IDC_COMBO_BAUD, -1), "");
    window.SetCurSel(IDC_COMBO_BAUD, 42);
    EXPECT_EQ(window.GetCurSel(IDC_COMBO_BAUD), -1);

    window.SetProgressRange(IDC_PROGRESS_DOWNLOAD, 0, 40);
    window.SetProgressPos(IDC_PROGRESS_DOWNLOAD, 10);
    EXPECT_EQ(ctl<QProgressBar>(IDC_PROGRESS_DOWNLOAD)->maximum(), 40);
    EXPECT_EQ(ctl<QProgressBar>(IDC_PROGRESS_DOWNLOAD)->value(), 10);
    window.SetCheck(IDC_CHECK_AUTORESET, false);
    EXPECT_FALSE(window.GetCheck(IDC_CHECK_AUTORESET));
    EXPECT_EQ(window.GetWindowText(4242), "");
}

TEST_F(MainWindowTest, PauseHoldsBackInputWhileTheWindowGoesOn) {
    ShowActive();
    window.Pause(200);
    EXPECT_TRUE(window.InputBlocked());
    // The click is swallowed: no handler runs, so no box comes up.
    QTest::mouseClick(window.Control(IDC_BTN_GET_VERSION), Qt::LeftButton);
    QTest::keyClick(window.Control(IDC_COMBO_BAUD), Qt::Key_Down);
    EXPECT_TRUE(window.seen.empty());
    EXPECT_EQ(window.GetWindowText(IDC_COMBO_BAUD), "115200");
    // The window still takes programmatic changes and paints.
    window.AppendLogText(IDC_EDIT_STATUS, "still here");
    QApplication::processEvents();
    EXPECT_EQ(Find<QPlainTextEdit>(window, Ctl(1009))->toPlainText(), "still here");

    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.InputBlocked(); }, 5000));
    window.answers.push_back(Dismiss());
    QTest::mouseClick(window.Control(IDC_BTN_GET_VERSION), Qt::LeftButton);
    EXPECT_EQ(window.BoxTexts().size(), 1u);
}

TEST_F(MainWindowTest, WindowTimerFiresItsHandlerUntilKilled) {
    // "Set BaudRate" with the port closed: the dialog, the refusal box, then timer 1, which the
    // handler kills on its first tick.
    window.answers.push_back(Dismiss());  // the baud dialog
    window.answers.push_back(Dismiss());  // "Please open serial port first!"
    QTest::mouseClick(window.Control(IDC_BTN_SET_BAUD), Qt::LeftButton);
    ASSERT_EQ(window.seen.size(), 2u);
    EXPECT_EQ(window.seen[0].title, "Set BaudRate");
    EXPECT_TRUE(window.IsTimerActive(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.IsTimerActive(1); }, 5000));

    // A timer set again replaces the earlier one of its id.
    window.SetTimer(9, 100000);
    window.SetTimer(9, 100000);
    EXPECT_EQ(window.findChildren<QTimer*>("timer9").size(), 1);
    window.KillTimer(9);
    EXPECT_FALSE(window.IsTimerActive(9));
}

TEST_F(MainWindowTest, ContextMenuOffersTheAboutBox) {
    QString offered;
    window.popupAnswer = [&](QMenu& menu) -> QAction* {
        for (QAction* a : menu.actions())
            if (!a->isSeparator())
                offered = a->text();
        return window.AboutAction();
    };
    window.answers.push_back(Operate([](QDialog& about) {
        EXPECT_NE(qobject_cast<CAboutDlg*>(&about), nullptr);
        auto* ok = about.findChild<QPushButton*>("ctl1");
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isDefault());
        EXPECT_EQ(ok->text(), "OK");
        const DialogUnits du = DialogUnits::ForFont(about.font());
        EXPECT_EQ(about.size(), du.Size(251, 53));
        EXPECT_GE(about.findChildren<QLabel*>().size(), 3);  // icon and two lines
        QTest::mouseClick(ok, Qt::LeftButton);
    }));
    // A right click on a label reaches the window's menu.
    QWidget* label = Find<QLabel>(window, "lblBaudRate");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                            label->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(label, &event);
    EXPECT_EQ(window.popups, 1);
    // Shown as "About Velmora_ComTool..." with A as its mnemonic.
    EXPECT_EQ(offered, "&About Velmora_ComTool...");
    ASSERT_EQ(window.seen.size(), 1u);
    EXPECT_EQ(window.seen[0].className, "k4::CAboutDlg");
}

TEST(MenuText, TrailingMnemonicMovesOntoItsLetter) {
    const struct {
        const char *resource, *shown;
    } cases[] = {
        {"About Velmora_ComTool(&A)...", "&About Velmora_ComTool..."},
        {"Save image(&S)", "&Save image"},
        {"Open port(&P)", "O&pen port"},
        {"Plain", "Plain"},
        {"No letter(&Q)", "No letter(&Q)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuTextForDisplay(QString::fromUtf8(c.resource)).toStdString(), c.shown)
            << c.resource;
}

TEST_F(MainWindowTest, EnterEndsTheWindowOutsideTheLogsAndClicksAFocusedButton) {
    ShowActive();
    // Inside the status log Enter stays there.
    window.Control(IDC_EDIT_STATUS)->setFocus();
    QTest::keyClick(window.Control(IDC_EDIT_STATUS), Qt::Key_Return);
    EXPECT_TRUE(window.isVisible());
    // On a focused button Enter presses it.
    window.answers.push_back(Dismiss());
    window.Control(IDC_BTN_GET_VERSION)->setFocus();
    QTest::keyClick(window.Control(IDC_BTN_GET_VERSION), Qt::Key_Return);
    EXPECT_EQ(window.BoxTexts().size(), 1u);
    EXPECT_TRUE(window.isVisible());
    // In the Id edit it ends the window and the logic with it.
    window.Control(IDC_EDIT_USERID)->setFocus();
    QTest::keyClick(window.Control(IDC_EDIT_USERID), Qt::Key_Return);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.Logic(), nullptr);
}

TEST_F(MainWindowTest, EscapeEndsTheWindow) {
    ShowActive();
    QTest::keyClick(window.Control(IDC_COMBO_BAUD), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Rejected);
    EXPECT_EQ(window.Logic(), nullptr);
}

TEST_F(MainWindowTest, ApiFailureBoxLeavesTheWindowUsable) {
    window.realOwnerless = true;
    bool checked = false;
    // ShowApiFailure returns once the operator has dismissed the box.
    QTimer::singleShot(0, &window, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "ApplicationError" && w->isVisible())
                box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "Application Error");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_TRUE(box->text().startsWith("WARNING:  SetCommMask()"));
        EXPECT_EQ(box->parentWidget(), nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        checked = true;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    window.ShowApiFailure(
        "WARNING:  SetCommMask() Failed with the following error: \nbad\nPort: 3\n");
    EXPECT_TRUE(checked);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == "ApplicationError" && w->isVisible());
}

TEST_F(MainWindowTest, MessageBoxIconsFollowTheFlags) {
    const struct {
        unsigned flags;
        QMessageBox::Icon icon;
    } cases[] = {{MB_OK, QMessageBox::NoIcon},
                 {MB_ICONERROR, QMessageBox::Critical},
                 {MB_ICONWARNING, QMessageBox::Warning},
                 {MB_ICONINFORMATION, QMessageBox::Information}};
    for (const auto& c : cases) {
        window.answers.push_back([&](QDialog& d) {
            auto* box = qobject_cast<QMessageBox*>(&d);
            EXPECT_NE(box, nullptr);
            if (box) {
                EXPECT_EQ(box->icon(), c.icon);
                EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
                EXPECT_EQ(box->parentWidget(), &window);  // owned by the window, modal to it
            }
            return static_cast<int>(QDialog::Accepted);
        });
        EXPECT_EQ(window.MessageBox("请选择相应的配置！", "Caption", c.flags), IDOK);
        EXPECT_EQ(window.seen.back().text, "请选择相应的配置！");
        EXPECT_EQ(window.seen.back().title, "Caption");
    }
}

}  // namespace
}  // namespace k4::test
