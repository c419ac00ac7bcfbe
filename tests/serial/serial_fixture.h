// Real pseudo-terminals for the serial tests: the test holds the far end of the line (the
// master) and the port opens the other end by its path. The test thread plays the owner's
// user-interface thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/port_map.h"
#include "serial/serialport.h"
#include "tests/support/pty.h"

namespace k4::test {

// Another program: a child process under a name of its own that opens a device with a plain
// open(), as a terminal program or ModemManager does, and keeps it until the object goes. With
// keepInherited it also keeps what it inherited (a pseudo-terminal's master side among them).
class OtherProgram {
  public:
    explicit OtherProgram(const char* name, const std::string& device = {},
                          bool keepInherited = false) {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_NAME, name);
            if (!keepInherited)
                for (int fd = 3; fd < 1024; ++fd)
                    if (fd != ready[1])
                        close(fd);
            char ok = 1;
            if (!device.empty() && open(device.c_str(), O_RDWR | O_NOCTTY) < 0)
                ok = 0;
            (void)!write(ready[1], &ok, 1);
            for (;;) pause();
        }
        close(ready[1]);
        char ok = 0;
        const bool told = read(ready[0], &ok, 1) == 1;
        close(ready[0]);
        if (pid < 0 || !told || !ok)
            throw std::runtime_error("the other program did not start");
    }
    ~OtherProgram() { End(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    void End() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    pid_t pid = -1;
};

// The PID of a process that has ended.
inline pid_t DeadPid() {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

struct Received {
    int message;
    unsigned portNumber;
    std::vector<uint8_t> bytes;
    std::string text;
};

// The owner: counts the monitor's wake-ups so the test thread can wait for them, and records
// the boxes shown on its own thread.
class TestOwner : public IPortOwner {
  public:
    void WakeOwner() override {
        {
            std::lock_guard lock(m_mutex);
            ++m_wakes;
        }
        m_cv.notify_all();
    }
    void ShowApiFailure(const std::string& text) override { boxes.push_back(text); }
    bool WakeForWritten() const override { return wakeForWritten; }

    // Takes one wake-up; false when none came within the guard.
    bool WaitWake(std::chrono::milliseconds guard = kGuard) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, guard, [&] { return m_wakes > 0; }))
            return false;
        --m_wakes;
        return true;
    }

    std::vector<std::string> boxes;
    bool wakeForWritten = true;

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_wakes = 0;
};

// Dispatches the port's messages on the test thread, recording them, until done() holds.
// Fails (returns false) when that takes longer than the guard.
inline bool PumpUntil(CSerialPort& port, TestOwner& owner, std::vector<Received>& log,
                      const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !owner.WaitWake(left)) {
            ADD_FAILURE() << "the monitor did not deliver within the guard";
            return false;
        }
        port.DispatchPortMessage([&](const PortMessage& m) {
            log.push_back({m.message, m.portNumber, {m.bytes.begin(), m.bytes.end()}, m.text});
        });
    }
    return true;
}

inline std::vector<uint8_t> ReceivedBytes(const std::vector<Received>& log) {
    std::vector<uint8_t> out;
    for (const auto& r : log)
        if (r.message == WM_PORT_RXCHAR_RUN)
            out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    return out;
}

inline int Count(const std::vector<Received>& log, int message) {
    int n = 0;
    for (const auto& r : log) n += r.message == message;
    return n;
}

// Runs fn on another thread; a call that does not return within the guard fails the test and
// ends the program instead of hanging it.
inline void MustReturn(const std::function<void()>& fn, const char* what) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread t([&] {
        fn();
        done.set_value();
    });
    if (finished.wait_for(kGuard) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return: deadlock";
        std::fprintf(stderr, "%s did not return: deadlock\n", what);
        std::_Exit(1);
    }
    t.join();
}

// Waits, within the guard, until pred() holds.
inline bool Eventually(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace k4::test
