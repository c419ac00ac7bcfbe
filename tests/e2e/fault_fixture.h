// The fixture of the fault tests: the simulated module on COM7 of a private port folder, the
// window with its boxes answered by the test, and waits that fail instead of hanging.
#pragma once

#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/image_capture.h"
#include "console/control_ids.h"
#include "serial/system_port_map.h"
#include "tests/e2e/fault_sim.h"
#include "tests/e2e/sim_root.h"
#include "tests/window/window_support.h"

namespace k4::test {

inline constexpr int kWait = 15000;   // ms: the longest any reply may take here
inline constexpr int kQuietMs = 300;  // ms the window is watched for stray wake-ups and boxes
inline constexpr unsigned kCom = 7;

// Counts the wake-ups the port posts to the window (the window's user events).
class WakeCounter : public QObject {
  public:
    int wakes = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() >= QEvent::User && e->type() <= QEvent::MaxUser)
            ++wakes;
        return QObject::eventFilter(watched, e);
    }
};

class NoOwner : public IPortOwner {
  public:
    std::vector<std::string> failures;
    void WakeOwner() override {}
    void ShowApiFailure(const std::string& text) override { failures.push_back(text); }
};

// Runs the event loop until pred holds or the time is up; false then. Unlike QTest::qWaitFor it
// does not pause between its looks, so a transfer of many small replies runs at full speed.
template <class P>
bool Until(P pred, int milliseconds = kWait) {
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

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

class FaultTest : public ::testing::Test {
  protected:
    SimRoot root;
    std::unique_ptr<FaultSim> sim;
    std::unique_ptr<SystemPortMap> ports;
    std::unique_ptr<TestWindow> window;
    WakeCounter counter;

    void SetUp() override {
        ASSERT_TRUE(root.Prepare());
        ports = root.PortMap();
    }
    void TearDown() override {
        if (window) {
            EXPECT_TRUE(window->answers.empty()) << "modals not shown";
        }
        window.reset();  // closes the port first
        if (sim)
            sim->Stop();
    }

    void StartSim(const FaultSimOptions& options = {}) {
        if (sim)
            sim->Stop();
        sim = std::make_unique<FaultSim>(options);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        ASSERT_EQ(sim->ComNumber(), options.comNumber);
    }
    std::unique_ptr<TestWindow> NewWindow() {
        auto w = std::make_unique<TestWindow>(*ports);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), 5000));
        return w;
    }
    // A module with these options, the window, the link open and the module detected.
    void Begin(const FaultSimOptions& options = {}) {
        ASSERT_NO_FATAL_FAILURE(StartSim(options));
        window = NewWindow();
        window->installEventFilter(&counter);
        ASSERT_EQ(window->GetWindowText(IDC_COMBO_PORT), "COM7");
        ASSERT_NO_FATAL_FAILURE(OpenAndDetect());
    }

    std::string Status() { return window->GetWindowText(IDC_EDIT_STATUS); }
    std::string Returned() { return window->GetWindowText(IDC_EDIT_RETURN); }
    bool WaitStatus(const std::string& text) {
        return Until([&] { return Status().find(text) != std::string::npos; }, kWait);
    }
    void Click(int id) { QTest::mouseClick(window->Control(id), Qt::LeftButton); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    size_t Boxes(const std::string& text) const {
        size_t n = 0;
        for (const QString& t : window->BoxTexts())
            if (t.toStdString().find(text) != std::string::npos)
                ++n;
        return n;
    }
    bool WaitBoxes(const std::string& text, size_t n) {
        return Until([&] { return Boxes(text) >= n; }, kWait);
    }
    void OpenAndDetect() {
        Click(IDC_BTN_OPEN);
        ASSERT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
        ASSERT_TRUE(WaitStatus("Fingerprint recognition device is detected!")) << Status();
        EXPECT_EQ(window->GetWindowText(IDC_BTN_OPEN), "Close");
    }
    void CloseLink() {
        Click(IDC_BTN_OPEN);
        EXPECT_EQ(window->GetWindowText(IDC_BTN_OPEN), "Open");
        EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), " ");
    }
    // Closes a box with OK and notes how many wake-ups the port had posted by then.
    int wakesAtBox = -1;
    ModalAnswer DismissNoting() {
        return [this](QDialog&) {
            wakesAtBox = counter.wakes;
            return static_cast<int>(QDialog::Accepted);
        };
    }
    // After the last box, the port posts followUps more wake-ups, then the window is watched for
    // a while: no further wake-up and no box may come.
    void ExpectQuietAfterBox(int followUps) {
        ASSERT_GE(wakesAtBox, 0);
        EXPECT_TRUE(Until([&] { return counter.wakes >= wakesAtBox + followUps; }, kWait));
        const size_t boxes = window->seen.size();
        QTest::qWait(kQuietMs);
        EXPECT_EQ(counter.wakes, wakesAtBox + followUps) << "the port still wakes the window";
        EXPECT_EQ(window->seen.size(), boxes) << "a box came up";
    }

    // A command that must be understood at the first press, whatever an earlier, abandoned
    // reply still left on the line before its reply.
    // presses: how many presses it may take (a backlog of replies still arriving may meet the
    // first ones); one unless said.
    ::testing::AssertionResult CommandWorks(int button, const std::string& done, int presses = 1) {
        for (int i = 0; i < presses; ++i) {
            Click(button);
            if (Until([&] { return Status().find(done) != std::string::npos; }, kWait))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "not understood\nstatus: " << Status() << "\nreturned: " << Returned();
    }

    // The window keeps working meanwhile: it serves the module's requests.
    bool WaitPacketsStored(uint32_t packets) {
        return Until([&] { return sim->Download().packetsStored >= packets; }, kWait);
    }

    const CapturedImage& Picture() { return window->Logic()->m_image.Captured(); }
    void ExpectPictureOf(unsigned user) {
        const auto expected = sim->ImageOfUser(user);
        ASSERT_TRUE(Picture().valid);
        EXPECT_EQ(Picture().pixels, expected);
    }

    // Chooses a bin file in the "..." dialog and the file type in the list.
    void ChooseBinFile(const std::string& path, bool program) {
        window->answers.push_back(Operate([path](QDialog& d) {
            auto* dialog = qobject_cast<QFileDialog*>(&d);
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();
        }));
        Click(IDC_BTN_BROWSE);
        ASSERT_EQ(window->Logic()->m_strBinPath, path);
        auto* type = Find<QComboBox>(*window, Ctl(IDC_COMBO_BINTYPE));
        if ((type->currentIndex() == 0) != program) {
            type->setFocus();
            QTest::keyClick(type, program ? Qt::Key_Up : Qt::Key_Down);
        }
        ASSERT_EQ(window->Logic()->m_nBinType, program ? 0 : 1);
    }
    std::string WriteBin(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (root.path() + "/" + QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return path;
    }
    // Start Download to the end: the verify, the success box and the reset.
    void DownloadCompletes(const std::vector<uint8_t>& file) {
        window->answers.push_back(Dismiss());  // "Update bin file successfully!"
        Click(IDC_BTN_START_DOWNLOAD);
        ASSERT_TRUE(WaitStatus("Module Reset Success!")) << Status();
        EXPECT_EQ(Count(Status(), "Verify OK!"), 1u);
        EXPECT_EQ(Boxes("Update bin file successfully!"), 1u);
        const auto stored = sim->Downloaded();
        ASSERT_GE(stored.size(), file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), stored.begin()));
    }
};

}  // namespace k4::test
