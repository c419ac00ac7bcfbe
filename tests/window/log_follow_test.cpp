// The logs follow the port at most at the display's rate, yet never stay behind: when the
// module stops sending, what the logic last wrote is on screen at once, whatever came before.
#include <poll.h>

#include <QComboBox>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <atomic>
#include <fstream>
#include <thread>

#include "console/control_ids.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"
#include "tests/window/program_run.h"
#include "tests/window/window_support.h"

namespace k4::test {
namespace {

class LogFollowTest : public ::testing::Test {
  protected:
    Pty line;
    PathMap ports{{{3, line.path}}};
    TestWindow window{ports};
    TempDir dir;

    void SetUp() override {
        window.show();
        QTest::mouseClick(window.Control(IDC_BTN_OPEN), Qt::LeftButton);
        ASSERT_EQ(window.GetWindowText(IDC_LABEL_PORT_STATUS), "OK");
        std::string sent;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return (sent += line.ReadAvailableText()).size() >= 8; }, 5000));
    }

    // What the operator sees in a log's edit now, without bringing it up to date first.
    QString Shown(int id) { return Find<QPlainTextEdit>(window, Ctl(id))->toPlainText(); }

    void ChooseProgram(const std::string& path) {
        window.answers.push_back(Operate([&](QDialog& d) {
            auto* chooser = qobject_cast<QFileDialog*>(&d);
            ASSERT_NE(chooser, nullptr) << "not a file dialog";
            chooser->selectFile(QString::fromStdString(path));
            d.accept();
        }));
        QTest::mouseClick(window.Control(IDC_BTN_BROWSE), Qt::LeftButton);
        ASSERT_EQ(window.GetWindowText(IDC_EDIT_BINPATH), path);
        auto* type = Find<QComboBox>(window, Ctl(IDC_COMBO_BINTYPE));
        type->setFocus();
        QTest::keyClick(type, Qt::Key_Up);
        ASSERT_EQ(type->currentIndex(), 0);  // a program: the module asks for packets at once
    }
};

// A module on its own thread that asks for each packet as soon as the one before has arrived,
// from `from` up to `to`, then holds.
class EagerModule {
  public:
    EagerModule(int fd, uint32_t from, uint32_t to)
        : m_thread([this, fd, from, to] { Run(fd, from, to); }) {}
    ~EagerModule() {
        m_stop = true;
        m_thread.join();
    }
    bool Holding() const { return m_holding; }

  private:
    void Run(int fd, uint32_t from, uint32_t to) {
        for (uint32_t n = from; n <= to && !m_stop; ++n) {
            const std::vector<uint8_t> ask = Reply(0x57, (n >> 8) & 0xFF, n & 0xFF, 0x00);
            if (write(fd, ask.data(), ask.size()) != static_cast<ssize_t>(ask.size()))
                return;
            for (size_t got = 0; got < 121 && !m_stop;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 10) <= 0)
                    continue;
                uint8_t buffer[256];
                const ssize_t r = read(fd, buffer, std::min<size_t>(sizeof buffer, 121 - got));
                if (r > 0)
                    got += static_cast<size_t>(r);
            }
        }
        m_holding = true;
    }
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_holding{false};
    std::thread m_thread;
};

// A download answered as fast as the window serves it, then held: the return log names the
// packet served last, as the bar already shows it.
TEST_F(LogFollowTest, ReturnLogCatchesUpWhenTheModuleHolds) {
    const std::string path = dir.Path() + "/f.bin";
    std::ofstream(path, std::ios::binary) << std::string(120 * 100, '\x5A');
    ASSERT_NO_FATAL_FAILURE(ChooseProgram(path));
    QTest::mouseClick(window.Control(IDC_BTN_START_DOWNLOAD), Qt::LeftButton);
    std::string start;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (start += line.ReadAvailableText()).size() >= 8; }, 5000));

    uint32_t from = 0;
    for (const uint32_t last : {30u, 90u}) {
        {
            EagerModule module(line.master, from, last);
            ASSERT_TRUE(QTest::qWaitFor([&] { return module.Holding(); }, 10000));
        }
        from = last + 1;
        const QString want = QStringLiteral("Package %1...done!").arg(last);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Shown(IDC_EDIT_RETURN).contains(want); }, 1000))
            << want.toStdString() << " not shown with the bar at "
            << Find<QProgressBar>(window, Ctl(IDC_PROGRESS_DOWNLOAD))->value()
            << "; the log shows: " << Shown(IDC_EDIT_RETURN).toStdString();
    }
}

}  // namespace
}  // namespace k4::test
