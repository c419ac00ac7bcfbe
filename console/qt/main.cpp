// k4tool: the host tool for the fingerprint module on a serial line.
#include <cstdio>
#include <cstring>

#include "console/qt/k4tool_app.h"
#include "k4_version.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--list-ports") == 0)
        return k4::ListPorts(stdout);
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("k4tool %s\n", K4_VERSION);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::printf(
            "Usage: k4tool [--list-ports]\n"
            "The window for a fingerprint module on a serial port.\n\n"
            "Options:\n"
            "  --list-ports  print the serial ports as COM numbers and end\n"
            "  --help        this text\n"
            "  --version     the release of this program\n");
        return 0;
    }
    // Checked before Qt starts, which would only abort without a display.
    if (!k4::DisplayAvailable()) {
        std::fputs(k4::NoDisplayMessage(), stderr);
        return 1;
    }
    k4::CK4_toolApp app(argc, argv);
    return app.InitInstance();
}
