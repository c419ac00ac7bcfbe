// k4floor: what a request/reply loop over a pseudo-terminal costs at the least, with nothing of
// the tool in it: one thread that writes, waits and reads (the shape of a script written by
// hand, and of k4ctl), against the tool's shape: a port thread that reads, hands the reply to a
// second thread woken through an eventfd (as an event loop is woken) and waits until that thread
// has handled it, then purges and writes the next request. The far end answers every 129-byte
// request with an 8-byte reply, as the module answers a download packet.
//
// Figures per iteration = per request/reply: wall time (the round trip) and the CPU time of the
// whole process (both threads), with the thread switches it took. The two-thread loop runs with
// the port thread sleeping at once for the answer (watch 0) and watching for it first (watch
// 100 us), as the tool's monitor does. Repeat with --benchmark_repetitions=N.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kRequest = 129;
constexpr uint8_t kReply[8] = {0xF5, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF5};

long Switches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// A pseudo-terminal whose far end is a child process answering each request.
class EchoModule {
  public:
    EchoModule() {
        termios raw{};
        cfmakeraw(&raw);
        int master = -1;
        if (openpty(&master, &m_fd, nullptr, &raw, nullptr) != 0)
            return;
        m_child = fork();
        if (m_child == 0) {
            close(m_fd);
            uint8_t buffer[4096];
            size_t have = 0;
            for (;;) {
                const ssize_t got = read(master, buffer, sizeof buffer);
                if (got <= 0)
                    _exit(0);
                for (have += static_cast<size_t>(got); have >= kRequest; have -= kRequest)
                    if (write(master, kReply, sizeof kReply) != sizeof kReply)
                        _exit(1);
            }
        }
        close(master);
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~EchoModule() {
        if (m_fd >= 0)
            close(m_fd);
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
    }
    bool ok() const { return m_fd >= 0 && m_child > 0; }
    int fd() const { return m_fd; }

    // Waits until a whole reply has been read; false when the line failed.
    bool ReadReply() const {
        uint8_t buffer[64];
        size_t got = 0;
        while (got < sizeof kReply) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return false;
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (n == 0 || errno != EAGAIN)
                return false;
        }
        return true;
    }

  private:
    int m_fd = -1;
    pid_t m_child = -1;
};

void Finish(benchmark::State& state, long switches) {
    state.counters["switches"] = benchmark::Counter(static_cast<double>(Switches() - switches),
                                                    benchmark::Counter::kAvgIterations);
}

void OneThread(benchmark::State& state) {
    EchoModule module;
    if (!module.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    uint8_t request[kRequest];
    std::memset(request, 0x55, sizeof request);
    const long switches = Switches();
    for (auto _ : state) {
        if (write(module.fd(), request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
            !module.ReadReply()) {
            state.SkipWithError("the line failed");
            break;
        }
    }
    Finish(state, switches);
}

void TwoThreads(benchmark::State& state) {
    const auto watch = std::chrono::microseconds(state.range(0));
    EchoModule module;
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!module.ok() || wake < 0) {
        state.SkipWithError("no pseudo-terminal or eventfd");
        return;
    }
    std::mutex mutex;
    std::condition_variable handledCv;
    std::atomic<uint64_t> posted{0};
    std::atomic<uint64_t> handled{0};
    std::atomic<bool> stop{false};
    bool portWaiting = false;
    uint8_t slot[kRequest];  // the next request, filled by the handling thread

    // The handling thread sleeps in poll as an event loop does and handles what was posted.
    std::thread owner([&] {
        uint64_t seen = 0;
        while (!stop) {
            pollfd p{wake, POLLIN, 0};
            poll(&p, 1, 100);
            uint64_t count;
            if (read(wake, &count, sizeof count) < 0 && errno != EAGAIN)
                break;
            const uint64_t now = posted.load();
            if (now == seen)
                continue;
            seen = now;
            std::memset(slot, static_cast<int>(now & 0xFF), sizeof slot);
            std::lock_guard lock(mutex);
            handled = now;
            if (portWaiting)
                handledCv.notify_all();
        }
    });

    const long switches = Switches();
    using Clock = std::chrono::steady_clock;
    uint8_t drain[64];
    std::memset(slot, 0x55, sizeof slot);
    for (auto _ : state) {
        tcflush(module.fd(), TCIOFLUSH);
        if (write(module.fd(), slot, sizeof slot) != static_cast<ssize_t>(sizeof slot) ||
            !module.ReadReply()) {
            state.SkipWithError("the line failed");
            break;
        }
        const uint64_t number = posted.fetch_add(1) + 1;
        const uint64_t one = 1;
        if (write(wake, &one, sizeof one) != sizeof one) {
            state.SkipWithError("eventfd failed");
            break;
        }
        const auto until = Clock::now() + watch;
        while (handled.load() < number && Clock::now() < until) {
        }
        if (handled.load() < number) {
            std::unique_lock lock(mutex);
            portWaiting = true;
            handledCv.wait(lock, [&] { return handled.load() >= number; });
            portWaiting = false;
        }
        (void)!read(module.fd(), drain, sizeof drain);  // the queue is empty: EAGAIN
    }
    Finish(state, switches);
    stop = true;
    owner.join();
    close(wake);
}

}  // namespace

BENCHMARK(OneThread)->Iterations(20000)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(TwoThreads)
    ->ArgName("watch_us")
    ->Arg(0)
    ->Arg(100)
    ->Iterations(20000)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK_MAIN();
