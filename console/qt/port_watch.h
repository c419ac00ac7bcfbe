// Tells the window when serial devices may have come or gone: the kernel's device nodes appear
// and vanish in /dev (devtmpfs, with or without a udev daemon), and a simulator's ports are links
// in the virtual port folder. What changed is not trusted: the window scans the ports again.
#pragma once

#include <QObject>
#include <QTimer>
#include <string>
#include <vector>

class QSocketNotifier;

namespace k4 {

class PortWatch : public QObject {
    Q_OBJECT

  public:
    // Watches each folder, and its parent so that a folder made later is watched from then on.
    explicit PortWatch(std::vector<std::string> folders, QObject* parent = nullptr);
    ~PortWatch() override;
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // False when the kernel gave no inotify instance: the list then stays as it was read.
    bool Watching() const { return m_fd >= 0; }

  Q_SIGNALS:
    // Once per burst of changes (a device node and its links come together).
    void Changed();

  private:
    void AddWatches();
    void TakeEvents();

    std::vector<std::string> m_folders;
    std::vector<bool> m_watched;
    int m_fd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    QTimer m_settle;
};

}  // namespace k4
