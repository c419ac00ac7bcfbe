// The window's port, its own: where its monitor thread meets the owner's user-interface thread.
// The events that wake the monitor, and the hand-over of the monitor's messages to the owner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/serialport.h"

namespace k4 {

// An eventfd stands for a manual-reset event: it stays readable until it is reset.
void SignalEvent(int fd);
void ResetEvent(int fd);
// Resets the event, or creates it when there is none (-1).
void ResetOrCreateEvent(int& fd);

// How long the monitor watches for the owner's answer before it sleeps. A download answers
// each reply with the next packet within a few tens of microseconds; sleeping for that answer
// costs two thread switches (the monitor's and its wake-up), watching costs less and answers
// sooner. The monitor watches only where it does not keep the owner from a CPU, and only while
// the owner's last answer came within this time (a long run, a busy window or a box makes it
// sleep at once).
inline constexpr std::chrono::microseconds kOwnerWatch{100};

// The meeting point of one monitor with the user-interface thread. The monitor puts its
// messages in, oldest first, and the owner takes them all at its next wake-up and handles them in
// that order. The monitor waits until a run of received bytes (and every other message but
// WM_PORT_WRITTEN) has been handled before it goes on; it does not wait for WM_PORT_WRITTEN,
// which therefore may share a wake-up with the run that follows it.
struct HandOver {
    struct Entry {
        uint64_t number = 0;
        int message = 0;
        unsigned portNumber = 0;
        std::vector<uint8_t> bytes;
        std::string text;
    };

    std::mutex mutex;
    std::condition_variable handled_cv;
    // The monitor is to stop; waiting messages are given up. Written under the mutex; read
    // without it where a late answer only costs a turn.
    std::atomic<bool> stopRequested{false};
    std::vector<Entry> waiting;  // put in by the monitor, not yet taken by the owner
    bool wakePosted = false;     // the owner has been woken and has not taken them yet
    uint64_t posted = 0;         // number of the latest message put in
    // Number of the latest message the owner has handled. Written under the mutex; the monitor
    // also watches it without the mutex for a short while before it sleeps (see AwaitHandled).
    std::atomic<uint64_t> handled{0};
    uint64_t awaited = 0;  // number the monitor waits for, 0 when it does not wait

    void RequestStop();

    // Monitor thread: puts a message in. Its number, or 0 when a stop was requested: the
    // message is then given up. wake says whether the owner is to be woken for it: when
    // wakeOwner asks for it and no wake-up is on its way already.
    uint64_t Put(int message, unsigned portNumber, const uint8_t* data, size_t length,
                 std::string text, bool wakeOwner, bool& wake);
    // Monitor thread: waits until the owner has handled message number (and so every message
    // before it), or a stop is requested; with watch, it first watches for that until
    // kOwnerWatch after start before it sleeps.
    void AwaitHandled(uint64_t number, bool watch, std::chrono::steady_clock::time_point start);

    // User-interface thread: hands every message waiting in handOver to fn, in order, and lets
    // the monitor go on after each.
    static void Dispatch(std::shared_ptr<HandOver> handOver,
                         const std::function<void(const PortMessage&)>& fn);
};

}  // namespace k4
