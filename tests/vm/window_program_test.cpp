// The window run as the program runs it (exec(), the operator's clicks and keys through the
// window system) on the FTDI adapter of the test machine (tests/vm/run_vm.sh), with the ports
// of the machine as the program lists them and its watch on /dev: open, count, a download
// verified, then the adapter unplugged mid-download and plugged in again. Elsewhere the test
// is skipped.
#include <unistd.h>

#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "console/control_ids.h"
#include "console/qt/port_watch.h"
#include "serial/port_map.h"
#include "serial/system_port_map.h"
#include "tests/vm/guest_support.h"
#include "tests/window/program_run.h"
#include "tests/window/window_support.h"

namespace k4::test {
namespace {

using Clock = std::chrono::steady_clock;

bool Lists(TestWindow& window, const std::string& port) {
    for (const std::string& item : Listed(window))
        if (item == port)
            return true;
    return false;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(WindowOnTheAdapterProgram, OpenCountDownloadThenUnpluggedAndBack) {
    const std::string usb = Env("K4_VM_USB");
    NEEDS_MACHINE(usb);
    ASSERT_EQ(usb, "/dev/ttyUSB0");  // COM41 in the program's numbering
    const std::string port = "COM41";

    const SystemPortMap ports;
    TestWindow window{ports};
    window.realOwnerless = true;  // the monitor's box is the real one, dismissed by a key
    PortWatch watch({"/dev", VirtualPortDir()});
    ASSERT_TRUE(watch.Watching());
    QObject::connect(&watch, &PortWatch::Changed, &window, &TestWindow::PortsChanged);
    ASSERT_TRUE(Lists(window, port)) << window.GetLBText(IDC_COMBO_PORT, 0);

    // A program of 200 packets.
    const std::string file = Env("K4_VM_SHARE") + "/module.bin";
    {
        std::string bytes(120 * 200, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        std::ofstream(file, std::ios::binary) << bytes;
    }

    auto status = [&] { return window.GetWindowText(IDC_EDIT_STATUS); };
    auto bar = [&] { return Find<QProgressBar>(window, Ctl(IDC_PROGRESS_DOWNLOAD))->value(); };
    auto click = [&](int id) { return [&window, id] { SystemClick(window.Control(id)); }; };
    // The success box of a verified download, closed with Return.
    auto closeWithReturn = [&] {
        window.answers.push_back(
            Operate([](QDialog& d) { QTest::keyClick(d.windowHandle(), Qt::Key_Return); }));
    };
    std::vector<QString> boxes;  // texts of the monitor's boxes, as they came
    QPointer<QDialog> box;
    std::string closedStatus;
    // When the device node went and came back, as seen at each step's check, and how long the
    // list took after that.
    std::optional<Clock::time_point> nodeGone, nodeBack;
    double listDropped = -1, listBack = -1;
    auto watchNode = [&] {
        const bool there = access(usb.c_str(), F_OK) == 0;
        if (!there && !nodeGone)
            nodeGone = Clock::now();
        if (there && nodeGone && !nodeBack)
            nodeBack = Clock::now();
        if (nodeGone && !Lists(window, port) && listDropped < 0)
            listDropped = SecondsSince(*nodeGone);
    };
    size_t counted = 0;

    const size_t done = RunAsTheProgram(
        window,
        {
            {"window shown", [&] { return window.isVisible(); },
             [&] {
                 // The operator picks the adapter in the list with the keyboard.
                 auto* list = Find<QComboBox>(window, Ctl(IDC_COMBO_PORT));
                 list->setFocus();
                 for (int i = 0; i < list->count() && list->currentText().toStdString() != port;
                      ++i)
                     SystemKey(&window, Qt::Key_Down);
             }},
            {"adapter chosen", [&] { return window.GetWindowText(IDC_COMBO_PORT) == port; },
             click(IDC_BTN_OPEN)},
            {"module found", [&] { return status().find("is detected!") != std::string::npos; },
             [&] {
                 counted = CountOf(status(), "The number of user is: 2");
                 SystemClick(window.Control(IDC_BTN_GET_USERNUM));
             }},
            {"users counted",
             [&] { return CountOf(status(), "The number of user is: 2") > counted; },
             [&] {
                 window.answers.push_back(Operate([&](QDialog& d) {
                     auto* chooser = qobject_cast<QFileDialog*>(&d);
                     ASSERT_NE(chooser, nullptr) << "not a file dialog";
                     chooser->selectFile(QString::fromStdString(file));
                     QTest::keyClick(d.windowHandle(), Qt::Key_Return);
                 }));
                 SystemClick(window.Control(IDC_BTN_BROWSE));
             }},
            {"file chosen", [&] { return window.GetWindowText(IDC_EDIT_BINPATH) == file; },
             [&] {
                 auto* type = Find<QComboBox>(window, Ctl(IDC_COMBO_BINTYPE));
                 type->setFocus();
                 SystemKey(&window, Qt::Key_Home);  // a program
                 closeWithReturn();
                 SystemClick(window.Control(IDC_BTN_START_DOWNLOAD));
             }},
            {"download verified", [&] { return status().find("Verify OK!") != std::string::npos; },
             nullptr},
            {"success box closed",
             [&] {
                 return window.answers.empty() && window.IsWindowEnabled(IDC_BTN_START_DOWNLOAD);
             },
             click(IDC_BTN_START_DOWNLOAD)},
            // Again, and the adapter is pulled out a tenth of the way in.
            {"second download under way", [&] { return bar() >= 100; },
             [&] { ASSERT_TRUE(AskHost("program-unplug", "unplug")); }},
            {"monitor's box shown",
             [&] {
                 watchNode();
                 return (box = ApplicationErrorBox()) != nullptr;
             },
             [&] {
                 boxes.push_back(qobject_cast<QMessageBox*>(box.data())->text());
                 SystemKey(box, Qt::Key_Escape);
             }},
            {"link closed",
             [&] {
                 watchNode();
                 return !box && window.GetWindowText(IDC_BTN_OPEN) == "Open" &&
                        window.GetWindowText(IDC_LABEL_PORT_STATUS) == "ERROR";
             },
             [&] { closedStatus = status(); }},
            {"adapter gone from the list",
             [&] {
                 watchNode();
                 if (ApplicationErrorBox())  // a second box for the same loss
                     boxes.push_back(QStringLiteral("second box"));
                 return listDropped >= 0 && HostAnswer("program-unplug").has_value();
             },
             [&] { ASSERT_TRUE(AskHost("program-plug", "plug")); }},
            {"adapter back in the list and chosen again",
             [&] {
                 watchNode();
                 if (ApplicationErrorBox())
                     boxes.push_back(QStringLiteral("second box"));
                 if (!nodeBack || window.GetWindowText(IDC_COMBO_PORT) != port)
                     return false;
                 listBack = SecondsSince(*nodeBack);
                 return true;
             },
             click(IDC_BTN_OPEN)},
            // Opening empties the logs.
            {"module found again",
             [&] {
                 return window.GetWindowText(IDC_BTN_OPEN) == "Close" &&
                        CountOf(status(), "is gone") == 0 &&
                        status().find("is detected!") != std::string::npos;
             },
             [&] {
                 counted = CountOf(status(), "The number of user is: 2");
                 SystemClick(window.Control(IDC_BTN_GET_USERNUM));
             }},
            {"users counted again",
             [&] { return CountOf(status(), "The number of user is: 2") > counted; },
             click(IDC_BTN_OPEN)},
            {"link closed by the operator",
             [&] { return window.GetWindowText(IDC_BTN_OPEN) == "Open"; }, nullptr},
        },
        120000);
    EXPECT_EQ(done, 15u);

    EXPECT_EQ(HostAnswer("program-unplug").value_or("").substr(0, 2), "0 ");
    EXPECT_EQ(HostAnswer("program-plug").value_or("").substr(0, 2), "0 ");
    ASSERT_EQ(boxes.size(), 1u) << "boxes for one loss: " << boxes.size();
    // Said by whichever of the monitor's read or its write met the loss first.
    EXPECT_TRUE(boxes[0].startsWith("WARNING:  ReadFile() Failed") ||
                boxes[0].startsWith("WARNING:  WriteFile() Failed"))
        << boxes[0].toStdString();
    EXPECT_NE(closedStatus.find("COM41 is gone: the link is closed."), std::string::npos)
        << closedStatus;
    EXPECT_EQ(closedStatus.find("Verify OK!"), std::string::npos) << closedStatus;
    // The first download's success box, and nothing else owned by the window.
    EXPECT_EQ(window.BoxTexts(),
              std::vector<QString>{QStringLiteral("Update bin file successfully!")});
    // The list follows the node within the watch's settling time, whatever QMP took.
    std::printf(
        "[ figure   ] %s left the list %.3f s after its node went, and was listed and "
        "chosen again %.3f s after it came back\n",
        port.c_str(), listDropped, listBack);
}

}  // namespace
}  // namespace k4::test
