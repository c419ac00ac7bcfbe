/*
 * Runs a simulated module behind a pseudo-terminal, so that a program can open it like a serial
 * port. Start loads the users, opens the terminal, links it as a COM number when asked and starts
 * the thread that runs Serve. While it serves, that thread alone works on m_module: it moves bytes
 * between terminal and module and runs the tasks that other threads queue through RunOnModule.
 * m_mutex guards m_serving and the task queue, and m_wake cuts a wait for input short. Stop joins
 * the thread before it saves the users, closes the descriptors and removes the link.
 */
#include "sim/sim_on_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/errno_text.h"
#include "serial/port_map.h"
#include "serial/system_port_map.h"
#include "sim/control_socket.h"
#include "sim/line_rate.h"
#include "sim/pty_line.h"

namespace k4 {

namespace {

// The longest a due hang-up waits for the host to read its last bytes.
constexpr std::chrono::milliseconds HANGUP_MAX_WAIT{1000};

std::string Errno(const char* what) {
    return std::string(what) + ": " + ErrnoText(errno);
}

// "/dev/pts" of "/dev/pts/3".
std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool MakeRaw(int fd) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

SimOnPty::SimOnPty(SimPtyOptions options)
    : m_options(std::move(options)), m_module(m_options.module) {}

SimOnPty::~SimOnPty() {
    Stop();
}

bool SimOnPty::Serving() const {
    std::lock_guard lk(m_mutex);
    return m_serving;
}

void SimOnPty::Log(const std::string& line) {
    if (m_options.module.log)
        m_options.module.log(line);
}

bool SimOnPty::Start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        CloseAll();
        return false;
    };
    if (m_thread.joinable() || m_master >= 0)
        return fail("already started");
    m_stop = false;
    m_hungUp = false;

    // A store file that cannot be opened counts as no store; one that opens but does not load
    // stops the start.
    if (!m_options.storePath.empty()) {
        std::ifstream in(m_options.storePath, std::ios::binary);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            std::string why;
            if (!m_module.LoadStore(text.str(), &why))
                return fail("user store " + m_options.storePath + ": " + why);
        }
    }
    // Noted before the users from the options are added, so that SaveStore counts any change they
    // bring as still to be written.
    m_savedVersion = m_module.StoreVersion();
    for (const auto& [number, u] : m_options.users) m_module.AddUser(number, u.role, u.finger);
    m_module.SetFinger(m_options.finger);

    // The slave side stays open here too: without it, reads on the master would fail with EIO once
    // the host closes the port. The line rate and the count of unread bytes are also read through
    // it.
    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        return fail(Errno("openpty"));
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    if (fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0)
        return fail(Errno("fcntl"));
    if (!MakeRaw(m_master) || !MakeRaw(m_slave))
        return fail(Errno("raw mode"));
    const unsigned rate = BaudRateOfCode(m_module.BaudCode());
    SetLineRate(m_slave, rate);
    char name[128];
    if (ttyname_r(m_slave, name, sizeof name) != 0)
        return fail(Errno("ttyname"));
    m_devicePath = name;
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return fail(Errno("eventfd"));
    if (m_options.registerPort && !Register(error)) {
        CloseAll();
        return false;
    }
    {
        // Set before the thread exists, so a call arriving in between queues its task instead of
        // touching the module beside the new thread.
        std::lock_guard lk(m_mutex);
        m_serving = true;
    }
    m_thread = std::thread(&SimOnPty::Serve, this);
    return true;
}

void SimOnPty::Stop() {
    m_stop = true;
    if (m_wake >= 0) {
        const uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof one);
    }
    const bool started = m_thread.joinable();
    if (started)
        m_thread.join();
    {
        std::lock_guard lk(m_mutex);
        m_serving = false;
        if (started)
            SaveStore();  // a runner that never served leaves the file alone
    }
    CloseAll();
    Unregister();
}

void SimOnPty::CloseAll() {
    for (int* fd : {&m_master, &m_slave, &m_wake}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

bool SimOnPty::Register(std::string* error) {
    // Made private (0700) when missing; one that another user made, or that others may write
    // to, is refused: a port registered there could be swapped for hers.
    const VirtualPortFolder folder = CheckVirtualPortDir(true);
    const std::string& dir = folder.path;
    if (dir.empty()) {
        if (error)
            *error = !folder.refusal.empty()
                         ? folder.refusal
                         : Errno(("virtual port folder " + VirtualPortDir()).c_str());
        return false;
    }
    // A requested number is the only one tried, even if a system port bears it; otherwise the
    // search runs from 1 up.
    const unsigned first = m_options.comNumber ? m_options.comNumber : 1;
    const unsigned last = m_options.comNumber ? m_options.comNumber : MAX_SIM_COM_NUMBER;
    std::vector<unsigned> systemPorts;
    if (!m_options.comNumber && m_options.avoidSystemPorts)
        systemPorts = SystemPortMap().RealComNumbers();
    for (unsigned n = first; n <= last; ++n) {
        if (std::find(systemPorts.begin(), systemPorts.end(), n) != systemPorts.end())
            continue;
        const std::string link = dir + "/COM" + std::to_string(n);
        // The first attempt may find a stale link and remove it, and the second then creates ours.
        // symlink fails when the name exists, so two simulators cannot both create the link for
        // one number.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (symlink(m_devicePath.c_str(), link.c_str()) == 0) {
                m_linkPath = link;
                m_comNumber = n;
                return true;
            }
            if (errno != EEXIST) {
                if (error)
                    *error = Errno(("link " + link).c_str());
                return false;
            }
            // A link whose device is gone was left by a simulator that did not stop cleanly;
            // so was one that names this new terminal, whose number the kernel gave again.
            // The kernel may as well have given that number to another program since: the
            // link then names a live pseudo-terminal, and only the control socket beside it
            // tells that its simulator is gone, as nothing listens on it any more. A link to
            // a terminal of another kind (a real port linked by hand) is never taken.
            char target[256];
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            const std::string device = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
            const bool ours = device == m_devicePath;
            const std::string socket = ControlSocketPathOfLink(link);
            const bool deadSocket = ControlSocketAbandoned(socket);
            const bool abandoned =
                deadSocket && !device.empty() && Folder(device) == Folder(m_devicePath);
            struct stat st;
            // stat follows the link: ENOENT means its device is gone, and the link may be
            // replaced. Otherwise the inner loop ends and the next number is tried.
            if (!ours && !abandoned && (stat(link.c_str(), &st) == 0 || errno != ENOENT))
                break;
            // The dead socket goes first: until this simulator listens there, a link with no
            // socket beside it reads as a port in use to any other simulator starting now.
            if (deadSocket)
                unlink(socket.c_str());
            if (unlink(link.c_str()) != 0)
                break;
        }
    }
    if (error)
        *error = m_options.comNumber ? "COM" + std::to_string(m_options.comNumber) + " is in use"
                                     : "no free COM number in " + dir;
    return false;
}

void SimOnPty::Unregister() {
    if (m_linkPath.empty())
        return;
    char target[256];
    const ssize_t n = readlink(m_linkPath.c_str(), target, sizeof target - 1);
    // Another simulator may have taken the link over meanwhile, so it is removed only while it
    // still names this device.
    if (n >= 0 && std::string(target, static_cast<size_t>(n)) == m_devicePath)
        unlink(m_linkPath.c_str());
    m_linkPath.clear();
    m_comNumber = 0;
}

void SimOnPty::SaveStore() {
    if (m_options.storePath.empty() || m_module.StoreVersion() == m_savedVersion)
        return;
    // Written beside the store and renamed over it, so a failed write leaves the old file whole.
    // m_savedVersion advances only after the rename, so a failure is tried again at the next call.
    const std::string tmp = m_options.storePath + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << m_module.SaveStore();
        if (!out.flush()) {
            Log("cannot write the user store " + tmp);
            return;
        }
    }
    if (std::rename(tmp.c_str(), m_options.storePath.c_str()) != 0) {
        Log(Errno(("cannot replace the user store " + m_options.storePath).c_str()));
        return;
    }
    m_savedVersion = m_module.StoreVersion();
}

bool SimOnPty::WaitHungUp(std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_mutex);
    return m_cv.wait_for(lk, timeout, [&] { return m_hungUp.load(); });
}

// Runs fn on the module in one of three ways and returns when it is done. The serving thread calls
// it directly, as waiting for itself would never end. With no server it runs here under m_mutex,
// so fn must not call back into this method. Otherwise it is queued for the serving thread.
void SimOnPty::RunOnModule(const std::function<void(K4Module&)>& fn) {
    if (std::this_thread::get_id() == m_serverId.load()) {
        fn(m_module);
        return;
    }
    std::unique_lock lk(m_mutex);
    if (!m_serving) {
        fn(m_module);
        return;
    }
    // The task lives on this stack and the queue holds only its address, so the caller must stay
    // until done is set. Serve's closing RunTasks keeps it from waiting forever.
    Task task{fn};
    m_tasks.push_back(&task);
    const uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
    m_cv.wait(lk, [&] { return task.done; });
}

void SimOnPty::RunTasks() {
    if (m_tasks.empty())
        return;
    for (Task* t : m_tasks) {
        t->fn(m_module);
        t->done = true;
    }
    m_tasks.clear();
    m_cv.notify_all();
}

void SimOnPty::Serve() {
    using Clock = K4Module::Clock;
    PtyLine line(m_options.pace, m_options.paceChunk, BaudRateOfCode(m_module.BaudCode()),
                 m_options.module.log);
    uint8_t buf[4096];
    m_serverId = std::this_thread::get_id();

    while (!m_stop.load()) {
        Clock::time_point now = Clock::now();
        bool wantWrite = false;
        // POLLOUT is asked for only when output waits; a writable terminal would otherwise end the
        // wait at once and keep the loop busy.
        const std::chrono::nanoseconds wait = line.Wait(now, m_module.NextDeadline(), wantWrite);
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                               static_cast<long>(wait.count() % 1'000'000'000)};
        pollfd fds[2] = {{m_master, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                         {m_wake, POLLIN, 0}};
        if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) {
            Log(Errno("poll"));
            break;
        }
        now = Clock::now();
        // Reading sets the eventfd back to 0; otherwise it would stay readable and the loop would
        // spin.
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            (void)!read(m_wake, &v, sizeof v);
        }
        {
            std::lock_guard lk(m_mutex);
            RunTasks();
        }
        // Tasks come first and the clock next, so that received bytes meet the settings and the
        // time of this round.
        m_module.Advance(now);
        if (fds[0].revents & POLLIN) {
            // With strictRate the rate set on the terminal is passed along with the bytes;
            // otherwise the line's own rate is, as if both sides agreed.
            const ssize_t n = read(m_master, buf, sizeof buf);
            if (n > 0)
                line.Received(buf, static_cast<size_t>(n),
                              m_options.strictRate ? GetLineRate(m_slave) : line.LineRate(), now,
                              m_module);
        }
        line.FeedArrived(now, m_module);
        if (!line.Send(m_module.TakeOutput(), m_master, now))
            Log(Errno("write"));
        SaveStore();
        // Once due, the hang-up waits until the host has read what is left in the slave's buffer,
        // but no more than HANGUP_MAX_WAIT longer.
        if (line.HangUpAt() && now >= *line.HangUpAt()) {
            int unread = 0;
            ioctl(m_slave, FIONREAD, &unread);
            if (unread <= 0 || now >= *line.HangUpAt() + HANGUP_MAX_WAIT) {
                Log("hang-up: the module's side of the line is closed");
                close(m_master);
                m_master = -1;
                m_hungUp = true;
                break;
            }
        }
    }

    // m_serving goes false under the same lock that RunOnModule queues with, so no task can slip
    // in after the last RunTasks and stay undone.
    std::lock_guard lk(m_mutex);
    m_serving = false;
    RunTasks();
    m_serverId = std::thread::id();
    m_cv.notify_all();
}

// Asks about every 2 ms, each time through Call. The predicate is tested before the deadline, so a
// zero timeout still gets one try.
bool SimOnPty::WaitUntil(const std::function<bool(const K4Module&)>& pred,
                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (Call([&](K4Module& m) { return pred(m); }))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

ControlResult SimOnPty::Control(const std::string& line) {
    return Call([&](K4Module& m) { return ApplyControl(m, line); });
}

void SimOnPty::SetFinger(SimFinger finger) {
    Call([&](K4Module& m) { m.SetFinger(finger); });
}

void SimOnPty::InjectFault(SimFault fault) {
    Call([&](K4Module& m) { m.InjectFault(fault); });
}

void SimOnPty::ForceResult(uint8_t code) {
    Call([&](K4Module& m) { m.ForceResult(code); });
}

std::map<unsigned, SimUser> SimOnPty::Users() {
    // The lambda returns by value, so the caller gets a copy that the serving thread no longer
    // changes.
    return Call([](K4Module& m) { return m.Users(); });
}

SimDownload SimOnPty::Download() {
    return Call([](K4Module& m) { return m.Download(); });
}

std::vector<uint8_t> SimOnPty::Downloaded() {
    return Call([](K4Module& m) { return m.Download().data; });
}

uint8_t SimOnPty::BaudCode() {
    return Call([](K4Module& m) { return m.BaudCode(); });
}

uint64_t SimOnPty::FramesReceived() {
    return Call([](K4Module& m) { return m.FramesReceived(); });
}

}  // namespace k4
