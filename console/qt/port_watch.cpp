/*
 * Turns inotify events on a list of folders into one Changed signal per burst. The notifier calls
 * TakeEvents when the descriptor is readable; that drains the queue and restarts the settle timer,
 * whose end adds missing watches and then emits. It all needs a running event loop.
 */
#include "console/qt/port_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <filesystem>

namespace k4 {

namespace {

// A burst of changes is over when nothing more came for this long.
constexpr int kSettleMs = 100;

constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;

}  // namespace

PortWatch::PortWatch(std::vector<std::string> folders, QObject* parent)
    : QObject(parent), m_folders(std::move(folders)), m_watched(m_folders.size(), false) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        AddWatches();  // a folder made meanwhile
        Q_EMIT Changed();
    });
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    AddWatches();
    m_pNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { TakeEvents(); });
}

PortWatch::~PortWatch() {
    // The notifier goes first, while its descriptor is still open; closing the descriptor then
    // drops the watches.
    delete m_pNotifier;
    if (m_fd >= 0)
        close(m_fd);
}

void PortWatch::AddWatches() {
    if (m_fd < 0)
        return;
    for (size_t i = 0; i < m_folders.size(); ++i) {
        if (m_watched[i] || m_folders[i].empty())
            continue;
        if (inotify_add_watch(m_fd, m_folders[i].c_str(), kFolderEvents | IN_DONT_FOLLOW) >= 0) {
            m_watched[i] = true;
        } else {
            // Not there yet: its making shows in the parent.
            const std::string parent = std::filesystem::path(m_folders[i]).parent_path().string();
            if (!parent.empty())
                inotify_add_watch(m_fd, parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        }
    }
}

void PortWatch::TakeEvents() {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        // The descriptor is non-blocking, so read fails once the queue is empty and ends the loop.
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events vary in size: a name of len bytes follows each header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // All flags are cleared, as no descriptor is kept per folder; adding a live watch
            // again is harmless.
            if (e->mask & (IN_DELETE_SELF | IN_IGNORED)) {
                // The folder went away: watch for it to come back.
                for (size_t i = 0; i < m_watched.size(); ++i) m_watched[i] = false;
                inotify_rm_watch(m_fd, e->wd);
            }
            any = true;
        }
    }
    // Each start puts the end off: events at 0, 60 and 120 ms give one Changed at about 220 ms.
    if (any)
        m_settle.start();
}

}  // namespace k4
