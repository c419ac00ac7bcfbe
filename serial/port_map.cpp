#include "serial/port_map.h"

#include <unistd.h>

#include <cstdlib>

namespace k4 {

std::string VirtualPortDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/k4tool/ports";
    return "/tmp/k4tool-" + std::to_string(getuid()) + "/ports";
}

}  // namespace k4
