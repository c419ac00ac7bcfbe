#include "console/qt/k4tool_app.h"

#include <QDeadlineTimer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "console/qt/ck4_toolwindow.h"
#include "console/qt/dialogs.h"
#include "k4_version.h"
#include "protocol/control_ids.h"
#include "serial/system_port_map.h"

namespace k4 {

namespace {

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Ends the window's modal run once the window has been painted for the first time.
class EndWhenPainted : public QObject {
  public:
    explicit EndWhenPainted(QDialog& window) : QObject(&window), m_window(window) {}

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
    namespace fs = std::filesystem;
    const SystemPortMap map;
    for (const PortEntry& port : map.Ports()) {
        std::error_code ec;
        const fs::path link = fs::path(VirtualPortDir()) / ("COM" + std::to_string(port.comNumber));
        const bool virtualPort = fs::is_symlink(link, ec);
        std::fprintf(out, "COM%u %s %s\n", port.comNumber, port.devicePath.c_str(),
                     virtualPort ? "virtual" : "real");
    }
    return 0;
}

CK4_toolApp::CK4_toolApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("k4tool"));
    setApplicationVersion(QStringLiteral(K4_VERSION));
    setDesktopFileName(QStringLiteral("com.velmora.k4tool"));
    setWindowIcon(ToolIcon());
    setQuitOnLastWindowClosed(false);  // the modal run decides when the program ends
}

int CK4_toolApp::InitInstance() {
    const SystemPortMap ports;
    CK4_toolWindow window(ports);

    const QString shot = qEnvironmentVariable("K4TOOL_SCREENSHOT");
    bool shotSaved = true;
    if (!shot.isEmpty()) {
        const bool openFirst = qEnvironmentVariable("K4TOOL_SCREENSHOT_OPEN") == QLatin1String("1");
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

bool CK4_toolApp::TakeScreenshot(CK4_toolWindow& window, const QString& path, bool openFirst) {
    auto settle = [](int ms, const std::function<bool()>& done) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && !(done && done())) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    };
    // K4TOOL_SCREENSHOT_PORT=COM<n> picks that port first.
    const std::string port = qEnvironmentVariable("K4TOOL_SCREENSHOT_PORT").toStdString();
    for (int i = 0; !port.empty() && i < window.GetCount(IDC_COMBO_PORT); ++i)
        if (window.GetLBText(IDC_COMBO_PORT, i) == port)
            window.SetCurSel(IDC_COMBO_PORT, i);
    if (openFirst) {
        if (auto* open = qobject_cast<QPushButton*>(window.Control(IDC_BTN_OPEN)))
            open->click();
        settle(5000, [&] {
            return window.GetWindowText(IDC_EDIT_STATUS).find("detected") != std::string::npos;
        });
    }
    window.FlushView();
    settle(200, nullptr);
    const bool saved = window.grab().save(path, "PNG");
    if (!saved)
        std::fprintf(stderr, "k4tool: could not write %s\n", path.toLocal8Bit().constData());
    return saved;
}

}  // namespace k4
