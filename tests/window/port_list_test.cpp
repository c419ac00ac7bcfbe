// The port list follows the devices: ports that come are listed, ports that go are dropped,
// and the operator's choice stays, or comes back with its port.
#include <QComboBox>
#include <QSignalSpy>
#include <filesystem>

#include "console/control_ids.h"
#include "console/qt/port_watch.h"
#include "serial/system_port_map.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/window/window_support.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;

// A port map whose ports the test changes.
class ChangingPortMap : public PortMap {
  public:
    std::vector<unsigned> numbers;
    std::vector<std::pair<std::string, std::string>> Values() const override {
        std::vector<std::pair<std::string, std::string>> values;
        for (unsigned n : numbers)
            values.emplace_back("\\Device\\tty" + std::to_string(n), "COM" + std::to_string(n));
        return values;
    }
    std::string DevicePath(unsigned) const override { return {}; }
};

TEST(PortListTest, ChoiceStaysWhileItsPortIsThereAndReturnsWithIt) {
    ChangingPortMap map;
    map.numbers = {3, 41};
    TestWindow window{map};
    auto* list = Find<QComboBox>(window, Ctl(IDC_COMBO_PORT));
    ASSERT_EQ(window.GetWindowText(IDC_COMBO_PORT), "COM3");
    // The operator picks COM41.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(window.GetWindowText(IDC_COMBO_PORT), "COM41");

    const struct {
        const char* what;
        std::vector<unsigned> ports;
        std::vector<std::string> listed;
        std::string chosen;  // "" for none
    } steps[] = {
        {"an adapter comes before it", {3, 21, 41}, {"COM3", "COM21", "COM41"}, "COM41"},
        {"its adapter goes: nothing is chosen", {3, 21}, {"COM3", "COM21"}, ""},
        {"another comes: still nothing", {3, 21, 42}, {"COM3", "COM21", "COM42"}, ""},
        {"it comes back: chosen again", {3, 41, 42}, {"COM3", "COM41", "COM42"}, "COM41"},
        {"all go", {}, {}, ""},
        {"it comes back alone", {41}, {"COM41"}, "COM41"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        map.numbers = step.ports;
        window.PortsChanged();
        EXPECT_EQ(Listed(window), step.listed);
        EXPECT_EQ(window.GetWindowText(IDC_COMBO_PORT), step.chosen);
    }
}

TEST(PortListTest, FirstPortIsChosenWhenTheListWasEmpty) {
    ChangingPortMap map;
    TestWindow window{map};
    ASSERT_TRUE(Listed(window).empty());
    map.numbers = {7, 41};
    window.PortsChanged();
    EXPECT_EQ(Listed(window), (std::vector<std::string>{"COM7", "COM41"}));
    EXPECT_EQ(window.GetWindowText(IDC_COMBO_PORT), "COM7");
}

// The watch over a virtual port folder that does not exist yet: its making, and a link made
// and removed in it, each reach the window's list.
TEST(PortListTest, WatchedFolderBringsLinksToTheList) {
    TempDir root{"k4watch"};
    fs::create_directories(root / "class");
    fs::create_directories(root / "dev");
    const fs::path ports = root / "ports";
    const SystemPortMap map((root / "class").string(), (root / "dev").string(), ports.string());
    TestWindow window{map};
    PortWatch watch({(root / "dev").string(), ports.string()});
    ASSERT_TRUE(watch.Watching());
    QObject::connect(&watch, &PortWatch::Changed, &window, &TestWindow::PortsChanged);
    QSignalSpy changed(&watch, &PortWatch::Changed);
    ASSERT_TRUE(Listed(window).empty());

    Pty pty;
    fs::create_directory(ports);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 5000));
    fs::create_symlink(pty.path, ports / "COM7");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Listed(window) == std::vector<std::string>{"COM7"}; }, 5000));
    EXPECT_EQ(window.GetWindowText(IDC_COMBO_PORT), "COM7");
    fs::remove(ports / "COM7");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Listed(window).empty(); }, 5000));
}

}  // namespace
}  // namespace k4::test
