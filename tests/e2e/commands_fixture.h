// The end-to-end fixture for the operator's commands: the module started with the options a
// test needs and its log kept, and helpers that choose, type and answer dialogs as the operator
// does.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <mutex>
#include <string>
#include <vector>

#include "console/qt/dialogs.h"
#include "tests/e2e/e2e_fixture.h"

namespace k4::test {

// "F5 CMD P1 P2 P3 00 CHK F5 " as the logs write a frame.
inline std::string FrameHex(uint8_t cmd, uint8_t p1, uint8_t p2, uint8_t p3) {
    return HexText({0xF5, cmd, p1, p2, p3, 0x00, static_cast<uint8_t>(cmd ^ p1 ^ p2 ^ p3), 0xF5});
}

// The status log's line for a command the host sent.
inline std::string Sent(const std::string& frameHex) {
    return "Send commands:\r\n\t" + frameHex;
}

// Picks an entry of a list with the keyboard, as the operator does; false if it has none.
inline bool Choose(QComboBox* combo, const QString& text) {
    if (!combo)
        return false;
    const int index = combo->findText(text);
    if (index < 0)
        return false;
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < combo->count() && combo->currentIndex() != index; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    return combo->currentIndex() == index;
}

class CommandsTest : public E2eTest<SimOnPty, SimPtyOptions> {
  private:
    // The module's log, written on its serving thread (the fixture stops the module in
    // TearDown, before these go).
    std::mutex m_logMutex;
    std::vector<std::string> m_simLog;

  protected:
    // Two stored users (1: role 1, 2: role 2), user 1's finger on the sensor.
    static SimPtyOptions DefaultOptions() {
        SimPtyOptions opt;
        opt.users = {{1, SimUser{1, 1}}, {2, SimUser{2, 2}}};
        opt.finger = SimFinger::OfUser(1);
        return opt;
    }

    // Starts the module and the window that sees only its port; the port stays closed.
    void Start(SimPtyOptions opt = DefaultOptions()) {
        opt.module.log = [this](const std::string& line) {
            const std::lock_guard<std::mutex> lock(m_logMutex);
            m_simLog.push_back(line);
        };
        ASSERT_NO_FATAL_FAILURE(StartSim(opt));
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
    }

    // Starts the module and the window, opens the port and waits for the module's answer.
    void StartOpen(SimPtyOptions opt = DefaultOptions()) {
        ASSERT_NO_FATAL_FAILURE(Start(std::move(opt)));
        ASSERT_NO_FATAL_FAILURE(OpenAndDetect());
    }

    std::string Counter() { return window->GetWindowText(IDC_LABEL_RXCOUNT); }
    CK4_toolDlg& Logic() { return *window->Logic(); }

    bool ChooseIn(int listId, const char* text) {
        return Choose(qobject_cast<QComboBox*>(window->Control(listId)), QString::fromUtf8(text));
    }

    void TypeId(const QString& text) {
        auto* edit = qobject_cast<QLineEdit*>(window->Control(IDC_EDIT_USERID));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        ASSERT_EQ(edit->text(), text);
    }

    // The next user-number dialog gets this text typed and OK pressed.
    void AnswerUserNumber(const QString& typed) {
        window->answers.push_back(Operate([typed](QDialog& dialog) {
            auto* d = qobject_cast<GetUserNum*>(&dialog);
            ASSERT_NE(d, nullptr) << dialog.metaObject()->className();
            d->Edit()->selectAll();
            QTest::keyClicks(d->Edit(), typed);
            QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        }));
    }

    // The frames the host logged as sent, in order ("F5 .. F5 " each).
    std::vector<std::string> SentFrames() {
        const std::string status = Status();
        const std::string mark = "Send commands:\r\n\t";
        std::vector<std::string> frames;
        for (size_t at = status.find(mark); at != std::string::npos; at = status.find(mark, at + 1))
            frames.push_back(status.substr(at + mark.size(), 24));
        return frames;
    }

    // The frames the module received, in order, in the same form.
    std::vector<std::string> ModuleFrames() {
        const std::lock_guard<std::mutex> lock(m_logMutex);
        std::vector<std::string> frames;
        for (const std::string& line : m_simLog)
            if (line.rfind("RX F5 ", 0) == 0)
                frames.push_back(line.substr(3) + " ");
        return frames;
    }
    std::vector<std::string> SimLog() {
        const std::lock_guard<std::mutex> lock(m_logMutex);
        return m_simLog;
    }
    void ForgetSimLog() {
        const std::lock_guard<std::mutex> lock(m_logMutex);
        m_simLog.clear();
    }
};

}  // namespace k4::test
