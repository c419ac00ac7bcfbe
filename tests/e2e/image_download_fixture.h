// The main window on the real port, linked to the simulated module on a pseudo-terminal, for the
// image and download tests: the window's own controls are operated, every modal is answered
// from the window's queue, and the module's state is read from the simulator.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "console/control_ids.h"
#include "serial/system_port_map.h"
#include "sim/sim_on_pty.h"
#include "tests/e2e/sim_root.h"
#include "tests/window/window_support.h"

// Kept in a namespace of their own: other end-to-end files have helpers of the same names.
namespace k4::test::media {

constexpr int kReplyWait = 10000;     // ms: any short reply
constexpr int kTransferWait = 60000;  // ms: a whole download, up to a few megabytes
constexpr unsigned kSimCom = 3;

// "F5 57 00 ... " as the logs write bytes.
inline std::string HexText(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
        out += ' ';
    }
    return out;
}

// The position of each part in text, each after the one before; npos for a missing one.
inline ::testing::AssertionResult InOrder(const std::string& text,
                                          std::initializer_list<std::string> parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        const size_t found = text.find(part, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << part << "\" not found (in order) in:\n"
                                                 << text;
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

// Waits for pred, bounded by the guard ms. QTest::qWaitFor alone sleeps 10 ms between its
// turns of the event loop, and a transfer needs a turn for every reply of the module (thousands
// of them); so each turn here runs the event loop without pause for a slice, checking pred as
// it goes.
template <class Pred>
bool WaitFor(Pred pred, int ms) {
    return QTest::qWaitFor(
        [&] {
            if (pred())
                return true;
            QEventLoop slice;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, &slice, [&] {
                if (pred())
                    slice.quit();
            });
            QTimer::singleShot(100, &slice, &QEventLoop::quit);
            check.start(2);
            slice.exec();
            return pred();
        },
        ms);
}

class MediaWindowTest : public ::testing::Test {
  protected:
    SimRoot root;
    std::unique_ptr<SimOnPty> sim;
    std::unique_ptr<SystemPortMap> ports;
    std::unique_ptr<TestWindow> window;

    void SetUp() override {
        ASSERT_TRUE(root.Prepare());
        ASSERT_TRUE(QDir(root.path()).mkpath("files"));

        SimPtyOptions opt;
        opt.users = {{1, SimUser{1, 1}}, {2, SimUser{1, 2}}};
        opt.finger = SimFinger::OfUser(1);
        opt.comNumber = kSimCom;
        sim = std::make_unique<SimOnPty>(opt);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        ASSERT_EQ(sim->ComNumber(), kSimCom);

        ports = root.PortMap();
        window = std::make_unique<TestWindow>(*ports);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 5000));
        ASSERT_EQ(window->GetWindowText(IDC_COMBO_PORT), "COM" + std::to_string(kSimCom));

        Click(IDC_BTN_OPEN);
        ASSERT_TRUE(WaitStatus("The K-4 is in normal mode!")) << Status();
    }
    void TearDown() override {
        if (window) {
            EXPECT_TRUE(window->answers.empty()) << "modals not shown";
        }
        window.reset();  // closes the port first
        if (sim)
            sim->Stop();
    }

    std::string Status() {
        window->FlushView();
        return window->GetWindowText(IDC_EDIT_STATUS);
    }
    std::string Returned() {
        window->FlushView();
        return window->GetWindowText(IDC_EDIT_RETURN);
    }
    bool WaitStatus(const std::string& text, int ms = kReplyWait) {
        return WaitFor([&] { return Status().find(text) != std::string::npos; }, ms);
    }
    void Click(int id) { QTest::mouseClick(window->Control(id), Qt::LeftButton); }
    QProgressBar* Bar(int id) { return Find<QProgressBar>(*window, Ctl(id)); }

    QString FilePath(const QString& name) const { return root.path() + "/files/" + name; }
    static std::vector<uint8_t> ReadAll(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = f.readAll();
        return {bytes.begin(), bytes.end()};
    }

    // Answers the next file dialog with this path, as the operator would pick it.
    void AnswerFileDialog(const QString& path) {
        window->answers.push_back(Operate([path](QDialog& d) {
            auto* dialog = qobject_cast<QFileDialog*>(&d);
            ASSERT_NE(dialog, nullptr) << "not a file dialog";
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        }));
    }

    // Picks the entry of a drop-down list with the keyboard, as the operator does.
    void ChooseInList(int id, int index) {
        auto* combo = Find<QComboBox>(*window, Ctl(id));
        ASSERT_NE(combo, nullptr);
        combo->setFocus();
        for (int guard = 0; combo->currentIndex() != index && guard < 100; ++guard)
            QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(combo->currentIndex(), index);
    }

    // Replaces the text of an edit by typing.
    void TypeInto(int id, const QString& text) {
        auto* edit = Find<QLineEdit>(*window, Ctl(id));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        ASSERT_EQ(edit->text(), text);
    }

    void SetAutoReset(bool on) {
        auto* box = Find<QCheckBox>(*window, Ctl(IDC_CHECK_AUTORESET));
        ASSERT_NE(box, nullptr);
        if (box->isChecked() != on)
            QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_EQ(box->isChecked(), on);
    }
};

}  // namespace k4::test::media
