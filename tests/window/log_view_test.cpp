// The two logs: what reaches the edits, when, and where they are scrolled.
#include <QClipboard>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include "base/hex.h"
#include "console/control_ids.h"
#include "tests/window/window_support.h"

namespace k4::test {
namespace {

// Counts what the edit's document is told: changes, characters added and removed.
struct DocumentWatch {
    int changes = 0;
    long long added = 0, removed = 0;
    QMetaObject::Connection connection;
    explicit DocumentWatch(QPlainTextEdit* edit) {
        connection = QObject::connect(edit->document(), &QTextDocument::contentsChange,
                                      [this](int, int charsRemoved, int charsAdded) {
                                          ++changes;
                                          added += charsAdded;
                                          removed += charsRemoved;
                                      });
    }
    ~DocumentWatch() { QObject::disconnect(connection); }
};

class LogViewTest : public ::testing::Test {
  protected:
    ListedPortMap ports;
    TestWindow window{ports};
    QPlainTextEdit* status = nullptr;
    QPlainTextEdit* ret = nullptr;

    void SetUp() override {
        status = Find<QPlainTextEdit>(window, Ctl(IDC_EDIT_STATUS));
        ret = Find<QPlainTextEdit>(window, Ctl(IDC_EDIT_RETURN));
        ASSERT_TRUE(status && ret);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
        QApplication::processEvents();
    }
    static std::string Lines(int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "\r\nline " + std::to_string(i);
        return text;
    }
    bool LastLineVisible(QPlainTextEdit* edit) {
        const QRect vp = edit->viewport()->rect();
        const int lastBlock = edit->document()->blockCount() - 1;
        return edit->cursorForPosition(QPoint(2, vp.bottom() - 2)).blockNumber() == lastBlock ||
               edit->cursorForPosition(QPoint(2, vp.bottom() - edit->fontMetrics().height()))
                       .blockNumber() == lastBlock;
    }
};

TEST_F(LogViewTest, AppendKeepsEarlierTextAndShowsLineBreaks) {
    CK4_toolDlg& dlg = *window.Logic();
    dlg.AppendStatus("Send commands:\r\n\tF5 09 ");
    dlg.RefreshView();
    dlg.AppendStatus("00 00\r\n Fingerprint recognition device is detected!\r\n");
    dlg.RefreshView();
    QApplication::processEvents();
    EXPECT_EQ(status->toPlainText(),
              "Send commands:\n\tF5 09 00 00\n Fingerprint recognition device is detected!\n");
    EXPECT_EQ(status->document()->blockCount(), 4);
    EXPECT_EQ(
        window.GetWindowText(IDC_EDIT_STATUS),
        "Send commands:\r\n\tF5 09 00 00\r\n Fingerprint recognition device is detected!\r\n");
}

TEST_F(LogViewTest, CarriageReturnAloneIsDroppedAndSplitLineBreaksJoin) {
    window.AppendLogText(IDC_EDIT_RETURN, "a\r");
    QApplication::processEvents();
    window.AppendLogText(IDC_EDIT_RETURN, "\nb\rc");
    QApplication::processEvents();
    EXPECT_EQ(ret->toPlainText(), "a\nbc");
}

TEST_F(LogViewTest, ReplacementShowsOnlyTheNewText) {
    window.SetLogText(IDC_EDIT_RETURN, "Return data of command 09:\r\nF5 09 ");
    QApplication::processEvents();
    window.SetLogText(IDC_EDIT_RETURN, "Error: format of returned data!");
    window.AppendLogText(IDC_EDIT_RETURN, "\r\nmore");
    QApplication::processEvents();
    EXPECT_EQ(ret->toPlainText(), "Error: format of returned data!\nmore");
    // Emptying the logs through the logic.
    window.Logic()->ClearLogs();
    window.Logic()->RefreshView();
    QApplication::processEvents();
    EXPECT_TRUE(ret->toPlainText().isEmpty());
}

TEST_F(LogViewTest, ChangesReachTheEditOncePerEventLoopTurn) {
    DocumentWatch watch(status);
    for (int i = 0; i < 50; ++i) window.AppendLogText(IDC_EDIT_STATUS, "AB ");
    EXPECT_EQ(watch.changes, 0);  // gathered, not yet shown
    QApplication::processEvents();
    EXPECT_EQ(watch.changes, 1);
    EXPECT_EQ(watch.added, 150);
    // Reading a log back shows what was appended, without waiting for the loop.
    window.AppendLogText(IDC_EDIT_STATUS, "CD");
    EXPECT_EQ(window.GetWindowText(IDC_EDIT_STATUS).substr(147), "AB CD");
}

TEST_F(LogViewTest, OneLineAppendToAHugeLogPushesOnlyTheTail) {
    CK4_toolDlg& dlg = *window.Logic();
    dlg.AppendStatus(Lines(100000));
    dlg.RefreshView();
    QApplication::processEvents();
    ASSERT_EQ(status->document()->blockCount(), 100001);
    // The log keeps no undo history of its text.
    EXPECT_FALSE(status->document()->isUndoRedoEnabled());

    DocumentWatch watch(status);
    dlg.AppendStatus("\r\nlast");
    dlg.RefreshView();
    QApplication::processEvents();
    EXPECT_EQ(watch.changes, 1);
    EXPECT_EQ(watch.added, 5);  // "\n" and "last"
    EXPECT_EQ(watch.removed, 0);
    EXPECT_EQ(status->document()->lastBlock().text(), "last");
}

TEST_F(LogViewTest, ScrollRequestsShowTheStartOrTheEnd) {
    CK4_toolDlg& dlg = *window.Logic();
    dlg.AppendStatus(Lines(500));
    dlg.RefreshView();  // a refresh shows the first lines
    QApplication::processEvents();
    QScrollBar* bar = status->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    ASSERT_GT(bar->maximum(), 0);

    dlg.ScrollStatusToEnd();
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(LastLineVisible(status));

    // The latest request since the last flush wins.
    dlg.ScrollStatusToEnd();
    dlg.AppendStatus("\r\nnext");
    dlg.RefreshView();
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    dlg.RefreshView();
    dlg.ScrollStatusToEnd();
    QApplication::processEvents();
    EXPECT_TRUE(LastLineVisible(status));
    EXPECT_EQ(status->document()->lastBlock().text(), "next");
}

TEST_F(LogViewTest, PendingTextIsShownBeforeABoxOpens) {
    window.AppendLogText(IDC_EDIT_STATUS, "\r\nbefore the box");
    QString shownWhileOpen;
    window.answers.push_back([&](QDialog&) {
        shownWhileOpen = status->toPlainText();
        return static_cast<int>(QDialog::Accepted);
    });
    window.MessageBox("text", "caption", MB_OK);
    EXPECT_EQ(shownWhileOpen, "\nbefore the box");
}

// A reply echoed byte by byte makes one paragraph that only grows; the view keeps it in short
// blocks. It must still read back, copy and look as one paragraph.
TEST_F(LogViewTest, GrowingParagraphReadsBackCopiesAndLooksAsOne) {
    CK4_toolDlg& dlg = *window.Logic();
    std::vector<std::string> bytes;
    for (int i = 0; i < 6000; ++i) bytes.push_back(HexByte(static_cast<uint8_t>(i * 7)));
    std::string hex;
    for (const std::string& b : bytes) hex += b;
    const std::string whole = hex + "\r\nnext line";
    auto endOfLog = [&] {
        QScrollBar* bar = ret->verticalScrollBar();
        bar->setValue(bar->maximum());
        return std::make_pair(bar->maximum(), ret->viewport()->grab().toImage());
    };

    // The text set at once: one paragraph, then a short one.
    dlg.m_strReturnData.assign(whole);
    dlg.RefreshView();
    QApplication::processEvents();
    ASSERT_EQ(ret->document()->blockCount(), 2);
    const auto setAtOnce = endOfLog();

    // The same text appended byte by byte, shown every few bytes.
    dlg.ClearLogs();
    for (size_t i = 0; i < bytes.size(); ++i) {
        dlg.AppendReturn(bytes[i]);
        if (i % 97 == 0) {
            dlg.RefreshView();
            QApplication::processEvents();
        }
    }
    dlg.AppendReturn("\r\nnext line");
    dlg.RefreshView();
    QApplication::processEvents();
    EXPECT_GT(ret->document()->blockCount(), 2);  // kept in short blocks
    EXPECT_EQ(window.GetWindowText(IDC_EDIT_RETURN), whole);
    const auto appended = endOfLog();
    EXPECT_EQ(appended.first, setAtOnce.first);  // as many lines
    EXPECT_TRUE(appended.second == setAtOnce.second) << "the lines wrap elsewhere";

    ret->selectAll();
    ret->copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), hex + "\nnext line");
}

TEST_F(LogViewTest, CounterLabelShowsTheReplyCount) {
    CK4_toolDlg& dlg = *window.Logic();
    dlg.m_nRxCount = 8;
    dlg.RefreshView();
    EXPECT_EQ(window.GetWindowText(IDC_LABEL_RXCOUNT), "8");
}

}  // namespace
}  // namespace k4::test
