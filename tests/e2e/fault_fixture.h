// The fixture of the fault tests: the end-to-end fixture with the fault tests' module (on COM7),
// a count of the port's wake-ups, and the boxes and downloads the tests look at.
#pragma once

#include <QComboBox>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/image_capture.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/fault_sim.h"

namespace k4::test {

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

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

class FaultTest : public E2eTest<FaultSim, FaultSimOptions> {
  protected:
    WakeCounter counter;

    // A module with these options, the window, the link open and the module detected.
    void Begin(const FaultSimOptions& options = {}) {
        ASSERT_NO_FATAL_FAILURE(StartSim(options));
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
        window->installEventFilter(&counter);
        ASSERT_NO_FATAL_FAILURE(OpenAndDetect());
    }

    size_t Boxes(const std::string& text) const {
        size_t n = 0;
        for (const QString& t : window->BoxTexts())
            if (t.toStdString().find(text) != std::string::npos)
                ++n;
        return n;
    }
    bool WaitBoxes(const std::string& text, size_t n) {
        return Until([&] { return Boxes(text) >= n; });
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
    // After the box of a line that went away: the window has closed the link itself (the wake
    // that told it so is the one follow-up), and says so.
    void ExpectLinkClosedByTheLoss(unsigned com) {
        ASSERT_NO_FATAL_FAILURE(ExpectQuietAfterBox(1));
        EXPECT_EQ(window->GetWindowText(IDC_BTN_OPEN), "Open");
        EXPECT_EQ(window->GetWindowText(IDC_LABEL_PORT_STATUS), "ERROR");
        EXPECT_NE(Status().find("COM" + std::to_string(com) + " is gone: the link is closed."),
                  std::string::npos)
            << Status();
        EXPECT_EQ(window->Logic()->m_bPortOpened, 0);
    }

    void ExpectQuietAfterBox(int followUps) {
        ASSERT_GE(wakesAtBox, 0);
        EXPECT_TRUE(Until([&] { return counter.wakes >= wakesAtBox + followUps; }));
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
            if (Until([&] { return Status().find(done) != std::string::npos; }))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "not understood\nstatus: " << Status() << "\nreturned: " << Returned();
    }

    // The window keeps working meanwhile: it serves the module's requests.
    bool WaitPacketsStored(uint32_t packets) {
        return Until([&] { return sim->Download().packetsStored >= packets; });
    }

    const CapturedImage& Picture() { return window->Logic()->m_image.Captured(); }
    void ExpectPictureOf(unsigned user) {
        const auto expected = sim->ImageOfUser(user);
        ASSERT_TRUE(Picture().valid);
        EXPECT_EQ(Picture().pixels, expected);
    }

    // Chooses a bin file in the "..." dialog and the file type in the list.
    void ChooseBinFile(const std::string& path, bool program) {
        AnswerFileDialog(QString::fromStdString(path));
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
        const std::string path = root.Path() + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return path;
    }
    // Start Download to the end: the verify, the success box and the reset.
    void DownloadCompletes(const std::vector<uint8_t>& file) {
        window->answers.push_back(Dismiss());  // "Update bin file successfully!"
        Click(IDC_BTN_START_DOWNLOAD);
        ASSERT_TRUE(WaitStatus("Module Reset Success!")) << Status();
        EXPECT_EQ(CountOf(Status(), "Verify OK!"), 1u);
        EXPECT_EQ(Boxes("Update bin file successfully!"), 1u);
        const auto stored = sim->Downloaded();
        ASSERT_GE(stored.size(), file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), stored.begin()));
    }
};

}  // namespace k4::test
