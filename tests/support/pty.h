// A real pseudo-terminal for tests: the test holds the far end of the line (the master) and
// the port opens the other end by its path; and a port map that lists such paths.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "serial/port_map.h"

namespace k4::test {

using namespace std::chrono_literals;

// How long a test waits for something that should happen at once before it fails.
inline constexpr auto kGuard = 5s;

// Opens a terminal as the host's serial layer does: raw, 115200 baud unless said otherwise.
inline int OpenRaw(const std::string& path, speed_t speed = B115200) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    if (fd < 0)
        return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

class Pty {
  public:
    Pty() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        path = ttyname(slave);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        CloseMaster();
        if (slave >= 0)
            close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void CloseMaster() {
        if (master >= 0)
            close(master);
        master = -1;
    }

    // Writes at the far end; fails the test when the line takes nothing for kGuard.
    void Write(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (done < bytes.size()) {
            const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                deadline = std::chrono::steady_clock::now() + kGuard;  // it takes bytes
                continue;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the line took no bytes (" << done << " of " << bytes.size()
                              << " written)";
                return;
            }
            pollfd p{master, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
    void Write(const std::string& s) { Write(std::vector<uint8_t>(s.begin(), s.end())); }

    // Reads n bytes at the far end, or what came within kGuard.
    std::vector<uint8_t> Read(size_t n) {
        std::vector<uint8_t> out;
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            uint8_t buf[4096];
            const ssize_t got = read(master, buf, std::min(sizeof buf, n - out.size()));
            if (got > 0) {
                out.insert(out.end(), buf, buf + got);
                continue;
            }
            pollfd p{master, POLLIN, 0};
            poll(&p, 1, 10);
        }
        return out;
    }

    // What waits at the far end now (nothing once the far end is closed).
    std::vector<uint8_t> ReadAvailable() {
        std::vector<uint8_t> out;
        uint8_t buf[4096];
        ssize_t got;
        while (master >= 0 && (got = read(master, buf, sizeof buf)) > 0)
            out.insert(out.end(), buf, buf + got);
        return out;
    }
    std::string ReadAvailableText() {
        const std::vector<uint8_t> bytes = ReadAvailable();
        return std::string(bytes.begin(), bytes.end());
    }

    // A monitor purges the port when it starts; bytes written before that are lost. In packet
    // mode the far end is told of every flush, which shows when the purge has happened:
    // BeginWatchFlush before StartMonitor (after Open), EndWatchFlush after it.
    void BeginWatchFlush() {
        int on = 1;
        ioctl(master, TIOCPKT, &on);
        ReadAvailable();
    }
    bool EndWatchFlush() {
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        bool flushed = false;
        while (!flushed && std::chrono::steady_clock::now() < deadline) {
            uint8_t status = 0;
            if (read(master, &status, 1) == 1) {
                flushed = status & TIOCPKT_FLUSHREAD;
                continue;
            }
            pollfd p{master, POLLIN, 0};
            poll(&p, 1, 10);
        }
        int off = 0;
        ioctl(master, TIOCPKT, &off);
        return flushed;
    }

    int master = -1;
    int slave = -1;
    std::string path;
};

// COM numbers to device paths, listed as a registry key would list them.
class PathMap : public PortMap {
  public:
    std::map<unsigned, std::string> paths;

    PathMap() = default;
    explicit PathMap(std::map<unsigned, std::string> p) : paths(std::move(p)) {}

    std::vector<std::pair<std::string, std::string>> Values() const override {
        std::vector<std::pair<std::string, std::string>> v;
        for (const auto& [n, path] : paths)
            v.emplace_back("\\Device\\Serial" + std::to_string(n), "COM" + std::to_string(n));
        return v;
    }
    std::string DevicePath(unsigned comNumber) const override {
        auto it = paths.find(comNumber);
        return it == paths.end() ? std::string() : it->second;
    }
};

}  // namespace k4::test
