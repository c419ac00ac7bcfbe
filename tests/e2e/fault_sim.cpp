/*
 * Wraps the pty simulator for the fault tests: it turns the tests' options into the simulator's,
 * forwards calls and copies results into its own types. It adds two things of its own: a count of
 * dropped replies, taken from the module's log lines, and a hold that parks a task inside the
 * simulator until released. Hold and Resume work as a pair through one mutex, one condition
 * variable and two flags; Stop and the destructor call Resume first, so no hold outlives them.
 */
#include "tests/e2e/fault_sim.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sim/sim_on_pty.h"

namespace k4::test {

struct FaultSim::Impl {
    explicit Impl(const SimPtyOptions& opt) : sim(opt) {}
    SimOnPty sim;
    std::shared_ptr<std::atomic<unsigned>> dropped;  // replies the Drop fault swallowed

    // The hold: a task on the serving thread that waits until released.
    std::mutex mutex;
    std::condition_variable cv;
    bool holding = false, release = false;
    // Joinable from Hold until Resume joins it; both methods use that to tell whether a hold is in
    // place.
    std::thread holder;
};

FaultSim::FaultSim(const FaultSimOptions& o) {
    SimPtyOptions opt;
    opt.users = {{1, SimUser{1, 1}}, {2, SimUser{1, 2}}};
    opt.finger = SimFinger::OfUser(1);
    opt.comNumber = o.comNumber;
    opt.module.imageWidth = o.imageWidth;
    opt.module.imageHeight = o.imageHeight;
    opt.module.baudCode = o.baudCode;
    opt.pace = o.pace;
    opt.paceChunk = o.paceChunk;
    opt.strictRate = o.strictRate;
    // Made before Impl because the log callback, which needs it, is part of the options Impl is
    // built from; both then share ownership.
    auto dropped = std::make_shared<std::atomic<unsigned>>(0);
    const bool trace = std::getenv("K4_SIM_LOG") != nullptr;  // for a test that fails
    opt.module.log = [dropped, trace](const std::string& line) {
        if (line.starts_with("TX dropped"))
            ++*dropped;
        if (trace)
            std::fprintf(stderr, "sim: %s\n", line.c_str());
    };
    m_impl = std::make_unique<Impl>(opt);
    m_impl->dropped = std::move(dropped);
}

FaultSim::~FaultSim() {
    // Destroying a joinable std::thread ends the process, so the holder is joined first.
    Resume();
}

bool FaultSim::Start(std::string* error) {
    return m_impl->sim.Start(error);
}

void FaultSim::Stop() {
    Resume();
    m_impl->sim.Stop();
}

unsigned FaultSim::ComNumber() const {
    return m_impl->sim.ComNumber();
}

const std::string& FaultSim::DevicePath() const {
    return m_impl->sim.DevicePath();
}

void FaultSim::Inject(Fault fault) {
    switch (fault) {
        case Fault::Noise:
            m_impl->sim.InjectFault(SimFault::Noise);
            break;
        case Fault::BadChecksum:
            m_impl->sim.InjectFault(SimFault::BadChecksum);
            break;
        case Fault::Drop:
            m_impl->sim.InjectFault(SimFault::Drop);
            break;
        case Fault::HangUp:
            m_impl->sim.InjectFault(SimFault::HangUp);
            break;
    }
}

std::string FaultSim::Control(const std::string& line) {
    const ControlResult r = m_impl->sim.Control(line);
    // A refused command comes back as text too: a failure with text "x" returns "error: x".
    return r.ok ? r.text : "error: " + r.text;
}

unsigned FaultSim::DroppedReplies() const {
    return m_impl->dropped->load();
}

bool FaultSim::HungUp() const {
    return m_impl->sim.HungUp();
}

bool FaultSim::WaitHungUp(int milliseconds) {
    return m_impl->sim.WaitHungUp(std::chrono::milliseconds(milliseconds));
}

uint64_t FaultSim::FramesReceived() {
    return m_impl->sim.FramesReceived();
}

FaultSimDownload FaultSim::Download() {
    const SimDownload d = m_impl->sim.Download();
    FaultSimDownload r;
    r.started = d.started;
    r.length = d.length;
    r.packetsStored = d.packetsStored;
    r.complete = d.complete;
    r.badPackets = d.badPackets;
    // True once a value is present, whatever that value is.
    r.verified = d.verifiedPackets.has_value();
    return r;
}

std::vector<uint8_t> FaultSim::Downloaded() {
    return m_impl->sim.Downloaded();
}

uint8_t FaultSim::BaudCode() {
    return m_impl->sim.BaudCode();
}

std::vector<uint8_t> FaultSim::ImageOfUser(unsigned user) {
    return m_impl->sim.Call([user](K4Module& m) { return m.ImageOf(user); });
}

bool FaultSim::Hold() {
    Impl& p = *m_impl;
    if (p.holder.joinable())
        return true;
    {
        std::lock_guard lock(p.mutex);
        // Cleared before the thread starts: a release left true by an earlier Resume would let the
        // new task straight through.
        p.holding = false;
        p.release = false;
    }
    p.holder = std::thread([&p] {
        p.sim.Call([&p](K4Module&) {
            std::unique_lock lock(p.mutex);
            p.holding = true;
            p.cv.notify_all();
            // Waiting gives up the mutex, so Hold can see holding and Resume can set release. The
            // predicate also covers a release set before the wait began.
            p.cv.wait(lock, [&p] { return p.release; });
        });
    });
    std::unique_lock lock(p.mutex);
    // False if the task has not begun within 10 seconds; the holder thread still exists then and
    // needs Resume.
    return p.cv.wait_for(lock, std::chrono::seconds(10), [&p] { return p.holding; });
}

void FaultSim::Resume() {
    Impl& p = *m_impl;
    if (!p.holder.joinable())
        return;
    {
        std::lock_guard lock(p.mutex);
        p.release = true;
    }
    p.cv.notify_all();
    p.holder.join();
}

}  // namespace k4::test
