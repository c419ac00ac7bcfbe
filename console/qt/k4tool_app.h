// The application: runs the main window modally and ends when it closes.
#pragma once

#include <QApplication>
#include <cstdio>

namespace k4 {

class CK4_toolWindow;

class CK4_toolApp : public QApplication {
    Q_OBJECT
  public:
    CK4_toolApp(int& argc, char** argv);

    // Builds the main window on this machine's ports and runs it until the operator closes it.
    // With K4TOOL_SCREENSHOT=<file.png> it saves a picture of the window instead and closes
    // it; K4TOOL_SCREENSHOT_OPEN=1 presses "Open" first and waits for the module's answer.
    // With K4TOOL_EXIT_WHEN_SHOWN=1 it ends as soon as the window is first painted (to time the
    // start). Returns the process's exit status.
    int InitInstance();

  private:
    bool TakeScreenshot(CK4_toolWindow& window, const QString& path, bool openFirst);
};

// A window system to show the window on: a display, or a platform chosen with QT_QPA_PLATFORM.
bool DisplayAvailable();
// What to tell the operator when there is none.
const char* NoDisplayMessage();

// Prints one line "COM<n> <device> real|virtual" per port found; returns the exit status.
int ListPorts(std::FILE* out);

}  // namespace k4
