/*
 * Runs a helper program as a child process joined by two pipes, and sets up a temporary folder
 * tree for a run. Starting forks and execs the program, then blocks until its first output line
 * yields a port number and device path; stopping asks it to quit, reaps it and closes the pipes.
 * The folder's path goes into the environment, which the child inherits, so the folder must exist
 * before the program starts.
 */
#include "bench/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace k4::bench {

SimProcess::~SimProcess() {
    Stop();
}

bool SimProcess::Start(const std::string& program, const std::vector<std::string>& args,
                       std::string& error) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the dup2 copies on 0 and
    // 1 lack the flag and survive execv.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, in which case no death signal would
        // come.
        if (getppid() != parent)
            _exit(127);
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // With the parent's copy of the write end closed, read() reports end of file once the child is
    // gone.
    close(in[0]);
    close(out[1]);
    m_pid = pid;
    m_stdin = in[1];
    m_stdout = out[0];

    // The first line names the port.
    std::string line;
    // One deadline covers the whole line, however many pieces it arrives in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{m_stdout, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            error = "no answer from " + program;
            Stop();
            return false;
        }
        char buf[256];
        const ssize_t n = read(m_stdout, buf, sizeof buf);
        if (n <= 0) {
            error = program + " ended: " + line;
            Stop();
            return false;
        }
        line.append(buf, static_cast<size_t>(n));
    }
    line.resize(line.find('\n'));
    if (line.rfind("COM", 0) != 0) {
        error = "unexpected first line: " + line;
        Stop();
        return false;
    }
    m_comNumber = static_cast<unsigned>(std::strtoul(line.c_str() + 3, nullptr, 10));
    const size_t sp = line.find(' ');
    const size_t sp2 = line.find(' ', sp + 1);
    // For "COM7 /dev/pts/3 x", sp is 4 and sp2 is 15, so 10 characters from index 5 are taken;
    // without a second space, the rest of the line.
    if (sp != std::string::npos)
        m_device = line.substr(sp + 1, sp2 == std::string::npos ? sp2 : sp2 - sp - 1);
    return m_comNumber != 0;
}

void SimProcess::Stop() {
    if (m_pid > 0) {
        if (m_stdin >= 0)
            (void)!write(m_stdin, "quit\n", 5);
        int status = 0;
        bool ended = false;
        // Up to 300 polls 10 ms apart, about 3 seconds.
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(m_pid, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait reaps the child and leaves no
            // zombie.
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (m_stdin >= 0)
        close(m_stdin);
    if (m_stdout >= 0)
        close(m_stdout);
    // Cleared handles make a repeated call harmless, as when the destructor follows an explicit
    // stop.
    m_stdin = m_stdout = -1;
}

TempRoot::TempRoot() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/k4bench-XXXXXX";
    // mkdtemp replaces the X's in place; on failure m_path stays empty, so the destructor removes
    // nothing.
    if (!mkdtemp(pattern.data()))
        return;
    m_path = pattern;
    std::error_code ec;
    std::filesystem::create_directories(SysDir(), ec);
    std::filesystem::create_directories(PortDir(), ec);
    setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (m_path.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace k4::bench
