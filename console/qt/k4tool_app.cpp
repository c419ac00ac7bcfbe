#include "console/qt/k4tool_app.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QFile>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/port_name.h"
#include "console/control_ids.h"
#include "console/qt/ck4_toolwindow.h"
#include "console/qt/dialogs.h"
#include "console/qt/port_watch.h"
#include "image/safe_file.h"
#include "k4_version.h"
#include "serial/system_port_map.h"

namespace k4 {

namespace {

// A variable that exists but is empty counts as not set.
bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Ends the window's modal run once the window has been painted for the first time.
class EndWhenPainted : public QObject {
  public:
    // The window becomes the filter's parent and deletes it, so the caller keeps no pointer.
    explicit EndWhenPainted(QDialog& window) : QObject(&window), m_window(window) {}

    // A filter sees the event before the window does, so ending the run right here would come
    // before the painting. The zero timer puts it off to a later turn of the event loop, and the
    // flag keeps further paint events from queueing a second end. Returning false lets the event
    // go on to the window.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == &m_window && e->type() == QEvent::Paint && !m_bPainted) {
            m_bPainted = true;
            QTimer::singleShot(0, &m_window, [w = &m_window] { w->done(QDialog::Accepted); });
        }
        return false;
    }

  private:
    QDialog& m_window;
    bool m_bPainted = false;
};

}  // namespace

// Reads from left to right. --help and --version return at once, so nothing after them is checked,
// while --list-ports reads on and a bad --port behind it still turns the action into Error.
// "--port=COM2 -style fusion" selects the port and leaves the program name, "-style" and "fusion"
// for Qt. When --port is repeated, the last one wins.
CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine cl;
    // Qt expects the program's name as the first argument, so there is one even when argv is
    // empty.
    cl.qtArgs.emplace_back(argc > 0 && argv[0] ? argv[0] : "k4tool");
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            cl.action = CommandLine::Action::Help;
            return cl;
        }
        if (arg == "--version") {
            cl.action = CommandLine::Action::Version;
            return cl;
        }
        if (arg == "--list-ports") {
            cl.action = CommandLine::Action::ListPorts;
            continue;
        }
        if (arg == "--port" || arg.starts_with("--port=")) {
            std::string value;
            if (arg == "--port") {
                if (i + 1 >= argc) {
                    cl.action = CommandLine::Action::Error;
                    cl.error = "option '--port' needs a port, e.g. --port COM2";
                    return cl;
                }
                // Takes the next argument whatever it looks like, even one that starts with
                // dashes, and steps over it so that it is not read again as an option.
                value = argv[++i];
            } else {
                value = std::string(arg.substr(std::strlen("--port=")));
            }
            const std::string name = TypedPortName(value);
            // 0 stands for a name without a usable COM number. The message quotes the value as
            // typed, not the name made from it.
            if (ComNumberOf(name) == 0) {
                cl.action = CommandLine::Action::Error;
                cl.error =
                    "'--port " + value + "': a port is named COM<n>, as --list-ports prints them";
                return cl;
            }
            cl.port = name;
            continue;
        }
        cl.qtArgs.emplace_back(arg);  // Qt's own options, or nothing anyone knows
    }
    return cl;
}

const char* HelpText() {
    return "Usage: k4tool [OPTION]...\n"
           "Drive a fingerprint module on a serial port from one window: open the link, enroll,\n"
           "match and delete users, capture the sensor image, download a file and change the\n"
           "module's settings. Every command and every reply is logged in hexadecimal and\n"
           "explained.\n"
           "\n"
           "Options:\n"
           "      --port=COM<n>   select COM<n> in the PortNumber list at start\n"
           "      --list-ports    print the ports as \"COM<n> <device> real|virtual\" and exit\n"
           "      --help          display this help and exit\n"
           "      --version       output version information and exit\n"
           "\n"
           "A port that is not in the list is reported, and the first entry stays selected.\n"
           "Qt's own options (-platform, -style ...) are passed on to Qt.\n"
           "\n"
           "Environment:\n"
           "  K4_TRACE=1        print the serial layer's trace lines on stderr\n"
           "  K4_LOCK_DIR       folder of the UUCP lock files (default /var/lock)\n"
           "  XDG_RUNTIME_DIR   virtual ports are links COM<n> in $XDG_RUNTIME_DIR/k4tool/ports\n";
}

const char* VersionText() {
    return "k4tool " K4_VERSION "\n";
}

// Looks at the environment only and opens no connection, so it can be asked before the
// QApplication is built, which would abort the process if no platform could be started.
bool DisplayAvailable() {
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

const char* NoDisplayMessage() {
    return "k4tool: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set).\n"
           "Start it from a desktop session, or under a virtual X server (package xvfb):  xvfb-run "
           "./run\n"
           "For a check without any screen:  QT_QPA_PLATFORM=offscreen build/console/k4tool\n";
}

int ListPorts(std::FILE* out) {
    const SystemPortMap map;
    for (const PortEntry& port : map.Ports())
        std::fprintf(out, "COM%u %s %s\n", port.comNumber, port.devicePath.c_str(),
                     port.linkPath.empty() ? "real" : "virtual");
    if (const std::string notice = map.Notice(); !notice.empty())
        std::fprintf(stderr, "k4tool: %s\n", notice.c_str());
    for (const std::string& why : map.LeftOut()) std::fprintf(stderr, "k4tool: %s\n", why.c_str());
    return 0;
}

// QApplication keeps the reference to argc and the argv pointer, so both must stay valid as long
// as the application does.
CK4_toolApp::CK4_toolApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("k4tool"));
    setApplicationVersion(QStringLiteral(K4_VERSION));
    setDesktopFileName(QStringLiteral("com.velmora.k4tool"));
    setWindowIcon(ToolIcon());
    setQuitOnLastWindowClosed(false);  // the modal run decides when the program ends
}

// The locals are destroyed in reverse order: the watch goes before the window, so it cannot signal
// a window that is gone.
int CK4_toolApp::InitInstance() {
    const SystemPortMap ports;
    CK4_toolWindow window(ports);
    SelectStartPort(window);
    // The list follows adapters plugged in and out, and simulators started and stopped.
    PortWatch watch({"/dev", VirtualPortDir()});
    QObject::connect(&watch, &PortWatch::Changed, &window, &CK4_toolWindow::PortsChanged);

    const QString shot = qEnvironmentVariable("K4TOOL_SCREENSHOT");
    bool shotSaved = true;
    if (!shot.isEmpty()) {
        const bool openFirst = qEnvironmentVariable("K4TOOL_SCREENSHOT_OPEN") == QLatin1String("1");
        // shotSaved is captured by reference, which holds because the timer fires inside
        // window.exec() below, while this function is still running. openFirst belongs to the
        // inner block, which has ended by then, and is therefore copied.
        QTimer::singleShot(300, &window, [&, openFirst] {
            shotSaved = TakeScreenshot(window, shot, openFirst);
            window.done(QDialog::Accepted);
        });
    }
    if (qEnvironmentVariable("K4TOOL_EXIT_WHEN_SHOWN") == QLatin1String("1"))
        window.installEventFilter(new EndWhenPainted(window));
    window.exec();  // its result is not needed
    return shotSaved ? 0 : 1;
}

// If COM7 is asked for and the list has COM1 and COM3, the message reads "COM7 (--port) is not a
// port of this machine; the list has COM1, COM3, and COM1 stays selected."
void CK4_toolApp::SelectStartPort(CK4_toolWindow& window) {
    if (m_strStartPort.empty() || window.SelectPortByName(m_strStartPort))
        return;
    std::string listed;
    for (int i = 0; i < window.GetCount(IDC_COMBO_PORT); ++i)
        listed += (i ? ", " : "") + window.GetLBText(IDC_COMBO_PORT, i);
    const std::string selected = window.GetWindowText(IDC_COMBO_PORT);
    std::string text = m_strStartPort + " (--port) is not a port of this machine; ";
    text += listed.empty() ? "the PortNumber list is empty."
                           : "the list has " + listed + ", and " + selected + " stays selected.";
    std::fprintf(stderr, "k4tool: %s\nk4tool --list-ports prints the ports.\n", text.c_str());
    // Without a logic object the message goes to stderr only.
    if (CK4_toolDlg* dlg = window.Logic()) {
        dlg->AppendStatus("\r\n" + text);
        dlg->RefreshView();
    }
}

bool CK4_toolApp::TakeScreenshot(CK4_toolWindow& window, const QString& path, bool openFirst) {
    auto settle = [](int ms, const std::function<bool()>& done) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && !(done && done())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    };
    if (openFirst) {
        if (auto* open = qobject_cast<QPushButton*>(window.Control(IDC_BTN_OPEN)))
            open->click();
        settle(5000, [&] {
            return window.GetWindowText(IDC_EDIT_STATUS).find("detected") != std::string::npos;
        });
    }
    window.FlushView();
    settle(200, nullptr);
    // Drawn in memory and written as every output is (the shared-folder rule, regular files
    // only, never waiting on the open).
    QByteArray png;
    QBuffer buffer(&png);
    std::string reason = "the picture could not be made";
    const bool saved =
        buffer.open(QIODevice::WriteOnly) && window.grab().save(&buffer, "PNG") &&
        WriteFileReplacing(QFile::encodeName(path).toStdString(),
                           reinterpret_cast<const uint8_t*>(png.constData()),
                           static_cast<size_t>(png.size()), reason) == FileWriteResult::Written;
    if (!saved)
        std::fprintf(stderr, "k4tool: could not write %s: %s\n", path.toLocal8Bit().constData(),
                     reason.c_str());
    return saved;
}

}  // namespace k4
