// k4tool: the host tool for the fingerprint module on a serial line.
#include <cstdio>
#include <string>
#include <vector>

#include "console/qt/k4tool_app.h"

int main(int argc, char** argv) {
    const k4::CommandLine cl = k4::ParseCommandLine(argc, argv);
    switch (cl.action) {
        case k4::CommandLine::Action::Help:
            std::fputs(k4::HelpText(), stdout);
            return 0;
        case k4::CommandLine::Action::Version:
            std::fputs(k4::VersionText(), stdout);
            return 0;
        case k4::CommandLine::Action::ListPorts:
            return k4::ListPorts(stdout);
        case k4::CommandLine::Action::Error:
            std::fprintf(stderr, "k4tool: %s\nTry 'k4tool --help' for more information.\n",
                         cl.error.c_str());
            return 64;  // EX_USAGE
        case k4::CommandLine::Action::Run:
            break;
    }
    // Checked before Qt starts, which would only abort without a display.
    if (!k4::DisplayAvailable()) {
        std::fputs(k4::NoDisplayMessage(), stderr);
        return 1;
    }
    int qtArgc = static_cast<int>(cl.qtArgs.size());
    std::vector<char*> qtArgv;
    for (const std::string& a : cl.qtArgs) qtArgv.push_back(const_cast<char*>(a.c_str()));
    qtArgv.push_back(nullptr);
    k4::CK4_toolApp app(qtArgc, qtArgv.data());
    // What Qt did not take is no option of ours either.
    const QStringList rest = app.arguments().mid(1);
    if (!rest.isEmpty()) {
        std::fprintf(stderr,
                     "k4tool: unknown option '%s'\nTry 'k4tool --help' for more information.\n",
                     rest.first().toLocal8Bit().constData());
        return 64;  // EX_USAGE
    }
    app.SetStartPort(cl.port);
    return app.InitInstance();
}
