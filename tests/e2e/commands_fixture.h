// The window against the simulated module, for the operator's commands: the module is started
// with the options a test needs, the window sees only its port, and the helpers click, choose,
// answer dialogs and read the logs as the operator would see them.
#pragma once

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/qt/dialogs.h"
#include "console/control_ids.h"
#include "serial/system_port_map.h"
#include "sim/sim_on_pty.h"
#include "tests/e2e/sim_root.h"
#include "tests/window/window_support.h"

namespace k4::test {

inline constexpr int kReplyWait = 10000;  // ms: the longest any reply may take here

// "F5 CMD P1 P2 P3 00 CHK F5 " as the logs write a frame.
inline std::string FrameHex(uint8_t cmd, uint8_t p1, uint8_t p2, uint8_t p3) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "F5 %02X %02X %02X %02X 00 %02X F5 ", cmd, p1, p2, p3,
                  cmd ^ p1 ^ p2 ^ p3);
    return buf;
}

inline std::string BytesHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out;
}

// The status log's line for a command the host sent.
inline std::string Sent(const std::string& frameHex) {
    return "Send commands:\r\n\t" + frameHex;
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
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

class CommandsTest : public ::testing::Test {
  private:
    // The module's log, written on its serving thread; declared first so that it outlives
    // the module.
    std::mutex m_logMutex;
    std::vector<std::string> m_simLog;

  protected:
    SimRoot root;
    std::unique_ptr<SimOnPty> sim;
    std::unique_ptr<SystemPortMap> ports;
    std::unique_ptr<TestWindow> window;

    // Two stored users (1: role 1, 2: role 2), user 1's finger on the sensor.
    static SimPtyOptions DefaultOptions() {
        SimPtyOptions opt;
        opt.users = {{1, SimUser{1, 1}}, {2, SimUser{2, 2}}};
        opt.finger = SimFinger::OfUser(1);
        return opt;
    }

    void SetUp() override {
        ASSERT_TRUE(root.Prepare());
    }

    void TearDown() override {
        if (window) {
            EXPECT_TRUE(window->answers.empty()) << "modals not shown";
        }
        window.reset();  // closes the port first
        if (sim)
            sim->Stop();
    }

    // Starts the module and the window that sees only its port; the port stays closed.
    void Start(SimPtyOptions opt = DefaultOptions()) {
        opt.module.log = [this](const std::string& line) {
            const std::lock_guard<std::mutex> lock(m_logMutex);
            m_simLog.push_back(line);
        };
        sim = std::make_unique<SimOnPty>(opt);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        ports = root.PortMap();
        window = std::make_unique<TestWindow>(*ports);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 5000));
        ASSERT_EQ(window->GetWindowText(IDC_COMBO_PORT), "COM" + std::to_string(sim->ComNumber()));
    }

    // Starts the module and the window, opens the port and waits for the module's answer.
    void StartOpen(SimPtyOptions opt = DefaultOptions()) {
        ASSERT_NO_FATAL_FAILURE(Start(std::move(opt)));
        Click(IDC_BTN_OPEN);
        ASSERT_TRUE(WaitStatus("\r\nThe K-4 is in normal mode!")) << Status();
        ASSERT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    }

    std::string Status() { return window->GetWindowText(IDC_EDIT_STATUS); }
    std::string Returned() { return window->GetWindowText(IDC_EDIT_RETURN); }
    std::string Counter() { return window->GetWindowText(IDC_LABEL_RXCOUNT); }
    CK4_toolDlg& Logic() { return *window->Logic(); }

    bool WaitStatus(const std::string& text, int ms = kReplyWait) {
        return QTest::qWaitFor([&] { return Status().find(text) != std::string::npos; }, ms);
    }
    bool WaitStatusEnds(const std::string& tail, int ms = kReplyWait) {
        return QTest::qWaitFor([&] { return EndsWith(Status(), tail); }, ms);
    }
    bool WaitReturned(const std::string& text, int ms = kReplyWait) {
        return QTest::qWaitFor([&] { return Returned().find(text) != std::string::npos; }, ms);
    }

    void Click(int id) { QTest::mouseClick(window->Control(id), Qt::LeftButton); }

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
