/*
 * Passes messages from the monitor thread to the owner's thread and lets the monitor wait until
 * they are handled. Put numbers each message and queues it, Dispatch takes the whole queue and
 * marks each number handled, and AwaitHandled waits for a number. The mutex guards the queue and
 * the wake-up flags. A stop request ends the wait and drops what is still queued.
 */
#include "serial/internal/hand_over.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace k4 {

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

// Adds 1 to the event's counter, which makes it readable; a write interrupted by a signal is
// repeated.
void SignalEvent(int fd) {
    if (fd < 0)
        return;
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read sets the counter to zero. The descriptors made below do not block, so resetting an
// event that is not set returns at once.
void ResetEvent(int fd) {
    uint64_t count;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void ResetOrCreateEvent(int& fd) {
    if (fd >= 0) {
        ResetEvent(fd);
    } else {
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
}

void HandOver::RequestStop() {
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that a monitor between testing its condition and going to sleep
        // cannot miss the notification.
        stopRequested = true;
    }
    handled_cv.notify_all();
}

uint64_t HandOver::Put(int message, unsigned portNumber, const uint8_t* data, size_t length,
                       std::string text, bool wakeOwner, bool& wake) {
    wake = false;
    std::lock_guard lock(mutex);
    if (stopRequested)
        return 0;
    Entry& entry = waiting.emplace_back();
    entry.message = message;
    entry.portNumber = portNumber;
    entry.bytes.assign(data, data + length);
    entry.text = std::move(text);
    // Numbers start at 1, which keeps 0 free for a message that was given up.
    entry.number = ++posted;
    wake = wakeOwner && !wakePosted;
    wakePosted = wakePosted || wake;
    return entry.number;
}

void HandOver::AwaitHandled(uint64_t number, bool watch,
                            std::chrono::steady_clock::time_point start) {
    using Clock = std::chrono::steady_clock;
    bool answered = false;
    if (watch) {
        // The limit counts from start, not from now: if that time has already passed, the loop
        // ends at once and the monitor sleeps.
        const auto until = start + kOwnerWatch;
        while (!(answered = handled.load() >= number) && !stopRequested && Clock::now() < until)
            CpuRelax();
    }
    if (!answered) {
        std::unique_lock lock(mutex);
        awaited = number;
        handled_cv.wait(lock, [&] { return handled >= number || stopRequested; });
        awaited = 0;
    }
}

void HandOver::Dispatch(std::shared_ptr<HandOver> handOver,
                        const std::function<void(const PortMessage&)>& fn) {
    // fn may run a nested event loop in which the port is closed, re-opened or destroyed: after
    // it returns, only these locals are touched.
    if (!handOver)
        return;
    std::vector<Entry> batch;
    {
        std::lock_guard lock(handOver->mutex);
        // Cleared under the same lock as the swap: a message put in later finds the flag down and
        // can ask for a new wake-up.
        handOver->wakePosted = false;
        if (handOver->stopRequested)
            return;
        batch.swap(handOver->waiting);
    }

    // Marks the message handled when the loop body ends, even if fn throws. With messages 4 and 5
    // queued and 5 awaited, finishing 4 wakes nobody and finishing 5 wakes the monitor.
    struct Release {
        HandOver& h;
        uint64_t n;
        ~Release() {
            bool wake = false;
            {
                std::lock_guard lock(h.mutex);
                h.handled.store(n);
                wake = h.awaited != 0 && n >= h.awaited;
            }
            // Only the message the monitor waits for wakes it, not one handled before it.
            if (wake)
                h.handled_cv.notify_all();
        }
    };
    for (Entry& entry : batch) {
        // A handler that closed or re-opened the link gave up the rest.
        if (handOver->stopRequested)
            return;
        PortMessage msg;
        msg.message = entry.message;
        msg.portNumber = entry.portNumber;
        msg.bytes = entry.bytes;
        msg.text = std::move(entry.text);
        Release release{*handOver, entry.number};
        fn(msg);
    }
}

}  // namespace k4
