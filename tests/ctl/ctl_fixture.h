// Runs the real k4ctl program against simulated modules on real pseudo-terminals. The
// simulators run in this process (their COM links in a private folder that XDG_RUNTIME_DIR
// points at, which k4ctl inherits); k4ctl runs as a child process.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_on_pty.h"
#include "tests/support/temp_dir.h"

namespace k4::test {

using nlohmann::json;

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    const std::string s = ReadText(path);
    return {s.begin(), s.end()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 7) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

struct CtlRun {
    int exit = -1;
    std::string out;
    std::string err;
    // The JSON lines of stdout.
    std::vector<json> Lines() const {
        std::vector<json> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(json::parse(line, nullptr, false));
        return lines;
    }
    std::vector<json> OfType(const std::string& type) const {
        std::vector<json> v;
        for (const json& j : Lines())
            if (j.is_object() && j.value("type", "") == type)
                v.push_back(j);
        return v;
    }
    json Result() const {
        const auto r = OfType("result");
        return r.empty() ? json() : r.back();
    }
    json Error() const {
        const auto r = OfType("error");
        return r.empty() ? json() : r.back();
    }
};

// For CtlProcess's inChild: stderr on the terminal at this path (a test's pseudo-terminal).
inline std::string g_stderrTerminal;
inline void StderrOnTerminal() {
    const int fd = open(g_stderrTerminal.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
        _exit(125);
}

// For CtlProcess's inChild: a file's mode applies to k4ctl even when the test runs as root.
// Root then runs it without the capabilities that pass over a file's mode, or as nobody where
// it may not drop them; 126 when neither works.
inline void WithFileModesApplied() {
    if (geteuid() != 0)
        return;
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0)
        return;
    if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(126);
}

// A k4ctl process, started now, waited for later.
class CtlProcess {
  public:
    // inChild runs in the child after its output is redirected, just before k4ctl starts.
    CtlProcess(const TempDir& dir, const std::vector<std::string>& args,
               void (*inChild)() = nullptr)
        : m_out(dir / ("out" + std::to_string(++s_serial))),
          m_err(dir / ("err" + std::to_string(s_serial))) {
        const std::string program = std::string(K4_BINARY_DIR) + "/ctl/k4ctl";
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        m_pid = fork();
        if (m_pid == 0) {
            FILE* o = std::freopen(m_out.c_str(), "w", stdout);
            FILE* e = std::freopen(m_err.c_str(), "w", stderr);
            if (!o || !e)
                _exit(127);
            if (inChild)
                inChild();
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~CtlProcess() {
        if (m_pid > 0 && !m_done) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t Pid() const { return m_pid; }

    // Waits for the process to end; kills it when it outlives the limit (a hang is a failure).
    CtlRun Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        CtlRun run;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                ADD_FAILURE() << "k4ctl did not end within " << limit.count() << " s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_done = true;
        run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadText(m_out);
        run.err = ReadText(m_err);
        return run;
    }

  private:
    static inline int s_serial = 0;
    std::filesystem::path m_out, m_err;
    pid_t m_pid = -1;
    bool m_done = false;
};

// A private folder for the links and the files of one test.
class CtlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "k4tool" / "ports");
        setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    }
    void TearDown() override { sims.clear(); }

    // A simulator registered as COM<com>: users 1 (role 2) and 2 (role 1), user 1's finger on
    // the sensor, unless the options say otherwise.
    SimOnPty& StartSim(unsigned com, SimPtyOptions opt = {}) {
        opt.comNumber = com;
        if (opt.users.empty()) {
            opt.users[1] = SimUser{2, 1};
            opt.users[2] = SimUser{1, 2};
        }
        if (opt.finger.kind == SimFinger::None && !keepNoFinger)
            opt.finger = SimFinger::OfUser(1);
        sims.push_back(std::make_unique<SimOnPty>(opt));
        std::string error;
        EXPECT_TRUE(sims.back()->Start(&error)) << error;
        return *sims.back();
    }

    CtlRun Run(const std::vector<std::string>& args) { return CtlProcess(dir, args).Wait(); }

    TempDir dir{"k4ctl-test"};
    std::vector<std::unique_ptr<SimOnPty>> sims;
    bool keepNoFinger = false;
};

}  // namespace k4::test
