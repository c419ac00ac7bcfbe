// k4tool: the host tool for the fingerprint module on a serial line.
#include <cstdio>
#include <cstring>

#include "console/qt/k4tool_app.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--list-ports") == 0)
        return k4::ListPorts(stdout);
    // Checked before Qt starts, which would only abort without a display.
    if (!k4::DisplayAvailable()) {
        std::fputs(k4::NoDisplayMessage(), stderr);
        return 1;
    }
    k4::CK4_toolApp app(argc, argv);
    return app.InitInstance();
}
