#include "ctl/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "serial/port_release.h"

namespace k4::ctl {

namespace {

std::atomic<int> g_signal{0};
int g_pipe[2] = {-1, -1};

void WriteAll(int fd, const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

extern "C" void OnStopSignal(int signal) {
    const int savedErrno = errno;
    int expected = 0;
    // The exchange succeeds only from 0, so a single signal takes this path even if two threads
    // are hit at once. After SIGINT has stored 2, a SIGTERM fails here and goes on to exit with
    // 143.
    if (g_signal.compare_exchange_strong(expected, signal)) {
        const char wake = 1;
        (void)!write(g_pipe[1], &wake, 1);
        errno = savedErrno;
        return;
    }
    if (signal == SIGPIPE) {  // every write to a closed output raises it again
        errno = savedErrno;
        return;
    }
    // Asked twice: end now, with what can be done safely here.
    ReleaseRecordedPortsNow();
    WriteAll(STDERR_FILENO, "k4ctl: stopped at once; the ports were released\n");
    _exit(StopExitCode(signal));
}

}  // namespace

void InstallStopHandlers() {
    if (g_pipe[0] >= 0)
        return;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a call that blocks (an open or a write that waits for a reader) ends with
    // EINTR instead of being started again, and the stop is seen; the waits watch StopFd().
    sa.sa_flags = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(s, &sa, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

int StopSignal() {
    return g_signal.load();
}

int StopFd() {
    return g_pipe[0];
}

bool SleepUnlessStopped(std::chrono::steady_clock::time_point until) {
    for (;;) {
        if (g_signal.load() != 0)
            return false;
        // Rounded up, so 0.4 ms left waits 1 ms instead of returning early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return true;
        pollfd p{g_pipe[0], POLLIN, 0};
        // The result is not needed: after a wake-up, a time-out or an interruption the loop checks
        // flag and clock again. The cap keeps the count within an int; a longer wait takes several
        // rounds.
        poll(&p, g_pipe[0] >= 0 ? 1 : 0, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    }
}

}  // namespace k4::ctl
