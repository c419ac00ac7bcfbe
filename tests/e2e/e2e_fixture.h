// The end-to-end fixture: a simulated module on a pseudo-terminal, its port linked in a private
// folder; the main window, whose port map sees that folder alone (no kernel devices), over the
// real port and its monitor thread; the window's modals answered by the test, and waits that
// fail instead of hanging. The module is SimOnPty, or another runner with the same Start, Stop
// and ComNumber.
#pragma once

#include <stdlib.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QTimer>
#include <QWindow>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/control_ids.h"
#include "serial/system_port_map.h"
#include "sim/sim_on_pty.h"
#include "tests/support/temp_dir.h"
#include "tests/window/window_support.h"

namespace k4::test {

inline constexpr int kReplyWait = 15000;  // ms: the longest any reply may take here

// Runs the event loop until pred holds or the time is up; false then. Unlike QTest::qWaitFor it
// does not pause between its looks, so a transfer of many small replies runs at full speed.
template <class P>
bool Until(P pred, int milliseconds = kReplyWait) {
    if (pred())
        return true;
    QEventLoop loop;
    QTimer look;
    QElapsedTimer clock;
    clock.start();
    bool held = false;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (pred()) {
            held = true;
            loop.quit();
        } else if (clock.elapsed() > milliseconds) {
            loop.quit();
        }
    });
    look.start(1);
    loop.exec();
    return held;
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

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

// Users 1 and 2 stored (role 1 each), user 1's finger on the sensor, the port on COM<com>.
inline SimPtyOptions TwoUsersOn(unsigned com) {
    SimPtyOptions opt;
    opt.users = {{1, SimUser{1, 1}}, {2, SimUser{1, 2}}};
    opt.finger = SimFinger::OfUser(1);
    opt.comNumber = com;
    return opt;
}

template <class Sim, class SimOptions>
class E2eTest : public ::testing::Test {
  protected:
    TempDir root{"k4e2e"};
    std::unique_ptr<SystemPortMap> ports;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<TestWindow> window;

    // The simulator links its port under XDG_RUNTIME_DIR; the port map reads an empty sysfs.
    void SetUp() override {
        std::filesystem::create_directories(root / "sys");
        std::filesystem::create_directories(root / "k4tool" / "ports");
        setenv("XDG_RUNTIME_DIR", root.Path().c_str(), 1);
        ports = std::make_unique<SystemPortMap>((root / "sys").string(), "/dev",
                                                (root / "k4tool" / "ports").string());
    }
    void TearDown() override {
        if (window) {
            EXPECT_TRUE(window->answers.empty()) << "modals not shown";
        }
        window.reset();  // closes the port first
        sim.reset();     // stops the module
    }

    // Starts a module with these options, after stopping the one before; a COM number asked
    // for must be the one it got.
    void StartSim(const SimOptions& options) {
        if (sim)
            sim->Stop();
        sim = std::make_unique<Sim>(options);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        if (options.comNumber != 0) {
            ASSERT_EQ(sim->ComNumber(), options.comNumber);
        }
    }

    // A window over the private port folder, shown.
    std::unique_ptr<TestWindow> NewWindow() {
        auto w = std::make_unique<TestWindow>(*ports);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), 5000));
        return w;
    }
    // The window, with the module's port chosen in its list; the link stays closed.
    void ShowWindow() {
        window = NewWindow();
        ASSERT_TRUE(window->windowHandle()->isExposed()) << "the window is not shown";
        ASSERT_EQ(window->GetWindowText(IDC_COMBO_PORT), "COM" + std::to_string(sim->ComNumber()));
    }

    // Opens the link; the window's first query finds the module.
    void OpenAndDetect() {
        Click(IDC_BTN_OPEN);
        ASSERT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
        ASSERT_TRUE(WaitStatus(
            "\r\nFingerprint recognition device is detected!\r\nThe K-4 is in normal mode!"))
            << Status();
        ASSERT_EQ(window->GetWindowText(IDC_BTN_OPEN), "Close");
        ASSERT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
    }
    void CloseLink() {
        Click(IDC_BTN_OPEN);
        EXPECT_EQ(window->GetWindowText(IDC_BTN_OPEN), "Open");
        EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), " ");
    }

    void Click(int id) { QTest::mouseClick(window->Control(id), Qt::LeftButton); }
    std::string Status() { return window->GetWindowText(IDC_EDIT_STATUS); }
    std::string Returned() { return window->GetWindowText(IDC_EDIT_RETURN); }

    bool WaitStatus(const std::string& text, int ms = kReplyWait) {
        return Until([&] { return Status().find(text) != std::string::npos; }, ms);
    }
    bool WaitStatusEnds(const std::string& tail, int ms = kReplyWait) {
        return Until([&] { return EndsWith(Status(), tail); }, ms);
    }
    bool WaitReturned(const std::string& text, int ms = kReplyWait) {
        return Until([&] { return Returned().find(text) != std::string::npos; }, ms);
    }

    // The next file dialog gets this path chosen, as the operator would pick it.
    void AnswerFileDialog(const QString& path) {
        window->answers.push_back(Operate([path](QDialog& d) {
            auto* dialog = qobject_cast<QFileDialog*>(&d);
            ASSERT_NE(dialog, nullptr) << "not a file dialog";
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        }));
    }
};

}  // namespace k4::test
