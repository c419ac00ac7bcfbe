// The application: runs the main window modally and ends when it closes.
#pragma once

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

namespace k4 {

class CK4_toolWindow;

class CK4_toolApp : public QApplication {
    Q_OBJECT
  public:
    CK4_toolApp(int& argc, char** argv);

    // Builds the main window on this machine's ports and runs it until the operator closes it.
    // With K4TOOL_SCREENSHOT=<file.png> it saves a picture of the window instead and closes
    // it; K4TOOL_SCREENSHOT_OPEN=1 presses "Open" (on the port selected at start) first and
    // waits for the module's answer.
    // With K4TOOL_EXIT_WHEN_SHOWN=1 it ends as soon as the window is first painted (to time the
    // start). Returns the process's exit status.
    int InitInstance();

    // The entry of the PortNumber list to select at start ("COM<n>"; "" keeps the first). A
    // port the list does not have is said on stderr and in the status log, and the first
    // entry stays selected.
    void SetStartPort(const std::string& port) { m_strStartPort = port; }

  private:
    bool TakeScreenshot(CK4_toolWindow& window, const QString& path, bool openFirst);
    void SelectStartPort(CK4_toolWindow& window);

    std::string m_strStartPort;
};

// The command line of k4tool.
struct CommandLine {
    enum class Action { Run, Help, Version, ListPorts, Error };
    Action action = Action::Run;
    std::string port;                 // --port COM<n>
    std::string error;                // Action::Error: what is wrong
    std::vector<std::string> qtArgs;  // the program's name and what is left for Qt
};
CommandLine ParseCommandLine(int argc, char** argv);
// "Usage: k4tool [OPTION]..." and one option a line (the manual page is made from it).
const char* HelpText();
// "k4tool <version>\n".
const char* VersionText();

// A window system to show the window on: a display, or a platform chosen with QT_QPA_PLATFORM.
bool DisplayAvailable();
// What to tell the operator when there is none.
const char* NoDisplayMessage();

// Prints one line "COM<n> <device> real|virtual" per port found; returns the exit status.
int ListPorts(std::FILE* out);

}  // namespace k4
