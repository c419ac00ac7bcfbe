// Other accounts on the same machine, for tests of what one user can do to another: throwaway
// accounts made with useradd and removed with userdel when the object goes (a failed assertion
// included), and a function run in a child process as one of them.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace k4::test {

// The exit status of a program run to its end, -1 when it could not be started.
inline int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ThrowawayUser {
  public:
    // A new account "k4<role><pid>" (no home, no login shell), or null with the reason in why:
    // not root, no useradd here, or useradd refused.
    static std::unique_ptr<ThrowawayUser> Make(const std::string& role, std::string* why) {
        const char* useradd = "/usr/sbin/useradd";
        if (geteuid() != 0) {
            *why = "making a second account needs root";
            return nullptr;
        }
        if (access(useradd, X_OK) != 0 || access("/usr/sbin/userdel", X_OK) != 0) {
            *why = "no useradd/userdel on this machine";
            return nullptr;
        }
        const std::string name = "k4" + role + std::to_string(getpid());
        if (getpwnam(name.c_str()))  // left by an earlier run with our PID
            RunProgram({"/usr/sbin/userdel", name});
        // useradd waits for nobody: another test changing the accounts makes it fail at once.
        int rc = -1;
        for (int attempt = 0; attempt < 50 && rc != 0; ++attempt) {
            rc = RunProgram({useradd, "--system", "--no-create-home", "--no-user-group", "--shell",
                             "/usr/sbin/nologin", name});
            if (rc != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const passwd* pw = rc == 0 ? getpwnam(name.c_str()) : nullptr;
        if (!pw) {
            *why = "useradd " + name + " failed (status " + std::to_string(rc) + ")";
            return nullptr;
        }
        return std::unique_ptr<ThrowawayUser>(new ThrowawayUser(name, pw->pw_uid, pw->pw_gid));
    }
    ~ThrowawayUser() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (RunProgram({"/usr/sbin/userdel", name}) == 0 || !getpwnam(name.c_str()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    const std::string name;
    const uid_t uid;
    const gid_t gid;

  private:
    ThrowawayUser(std::string n, uid_t u, gid_t g) : name(std::move(n)), uid(u), gid(g) {}
};

// Two throwaway accounts, the user of the tool and another account ("a" and "m"); false with the
// reason in why when they cannot be made.
inline bool MakeTwoUsers(std::unique_ptr<ThrowawayUser>& user,
                         std::unique_ptr<ThrowawayUser>& other, std::string* why) {
    user = ThrowawayUser::Make("a", why);
    if (user)
        other = ThrowawayUser::Make("m", why);
    return user && other;
}

// Runs fn in a child process as user (no supplementary groups, no descriptors of ours; the
// environment as ours, HOME and USER hers) and returns what it returned: "" when all was as
// expected, otherwise what was not. A child that cannot become her, crashes or takes longer than
// limit is reported too.
inline std::string RunAs(const ThrowawayUser& user, const std::function<std::string()>& fn,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        // Nothing of ours goes with her: a descriptor inherited would make her a holder of it.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != out[1])
                close(fd);
        std::string report;
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
            report = "could not become " + user.name;
        } else {
            setenv("USER", user.name.c_str(), 1);
            setenv("HOME", "/", 1);
            report = fn();
        }
        (void)!write(out[1], report.data(), report.size());
        _exit(0);
    }
    close(out[1]);
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd in{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&in, 1, static_cast<int>(left.count())) <= 0) {
            kill(child, SIGKILL);
            report += "[the child as " + user.name + " did not finish]";
            break;
        }
        char buf[1024];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        report.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report +=
            "[the child as " + user.name + " ended with status " + std::to_string(status) + "]";
    return report;
}

// Collects what a check run as another user found wrong.
class Findings {
  public:
    void Check(bool ok, const std::string& what) {
        if (!ok)
            m_text += what + "\n";
    }
    template <class A, class B>
    void Equal(const A& actual, const B& expected, const std::string& what) {
        if (!(actual == expected))
            m_text += what + ": got \"" + std::string(actual) + "\", expected \"" +
                      std::string(expected) + "\"\n";
    }
    std::string Text() const { return m_text; }

  private:
    std::string m_text;
};

}  // namespace k4::test
