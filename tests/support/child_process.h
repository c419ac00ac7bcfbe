// One of the project's programs started by a test: chosen standard streams become pipes the
// test holds, and the environment is this process's with some variables given other values.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace k4::test {

struct ChildProcess {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // the test's ends of the pipes asked for, -1 otherwise
};

// Which standard streams of the child become pipes; the others are this process's.
enum ChildPipes : unsigned { kPipeIn = 1, kPipeOut = 2, kPipeErr = 4 };

// Starts program with args. env holds "NAME=value" entries that replace the variables of the
// same name ("NAME=" sets an empty value). A failure to start is a test failure; the pid is
// then -1.
inline ChildProcess SpawnChild(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, unsigned pipes) {
    int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int stream = 0; stream < 3; ++stream) {
        if (!(pipes & (1u << stream)))
            continue;
        EXPECT_EQ(pipe2(fds[stream], O_CLOEXEC), 0);
        // The child reads its standard input from the pipe's read end, writes the others.
        posix_spawn_file_actions_adddup2(&fa, fds[stream][stream == 0 ? 0 : 1], stream);
    }

    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        const auto name = v.substr(0, v.find('=') + 1);
        bool replaced = false;
        for (const auto& mine : env) replaced |= mine.rfind(name, 0) == 0;
        if (!replaced)
            environment.emplace_back(v);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    ChildProcess c;
    const int rc = posix_spawn(&c.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    EXPECT_EQ(rc, 0) << program << ": " << std::strerror(rc);
    if (rc != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    int* mine[3] = {&c.in, &c.out, &c.err};
    for (int stream = 0; stream < 3; ++stream) {
        if (fds[stream][0] < 0)
            continue;
        const int childEnd = stream == 0 ? 0 : 1;
        close(fds[stream][childEnd]);
        *mine[stream] = fds[stream][1 - childEnd];
    }
    return c;
}

// The child's exit status, -2 when a signal ended it, or -1 (and a test failure) when it does
// not end within limit; it is then killed.
inline int WaitChildExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the program did not end";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace k4::test
