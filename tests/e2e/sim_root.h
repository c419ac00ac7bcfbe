// A private folder for one end-to-end test: the simulator links its port there (through
// XDG_RUNTIME_DIR), and the window's port map sees that folder alone, no kernel devices.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "serial/system_port_map.h"

namespace k4::test {

class SimRoot : public QTemporaryDir {
  public:
    // Makes the folders and points XDG_RUNTIME_DIR at them; false when that fails.
    bool Prepare() {
        if (!isValid())
            return false;
        const QDir dir(path());
        if (!dir.mkpath("sys") || !dir.mkpath("k4tool/ports"))
            return false;
        setenv("XDG_RUNTIME_DIR", path().toLocal8Bit().constData(), 1);
        return true;
    }
    std::unique_ptr<SystemPortMap> PortMap() const {
        return std::make_unique<SystemPortMap>((path() + "/sys").toStdString(), "/dev",
                                               (path() + "/k4tool/ports").toStdString());
    }
};

}  // namespace k4::test
