// The simulated module on a pseudo-terminal: the host opens the slave side (or the virtual
// port COM<n> that names it) like a serial port, and a background thread serves the master
// side with a K4Module.
//
//   SimPtyOptions opt;
//   opt.finger = SimFinger::OfUser(1);
//   SimOnPty sim(opt);
//   if (!sim.Start(&error)) ...;            // pty open, COM<n> registered, thread running
//   ... the host opens sim.DevicePath() or COM sim.ComNumber() ...
//   sim.SetFinger(SimFinger::NoFinger());   // controls, posted to the serving thread
//   auto users = sim.Users();               // state, copied on the serving thread
//   sim.Stop();                             // thread joined, link removed, store saved
//
// Start and Stop belong to the owner's thread; every other method may be called from any
// thread while the runner serves, and reads the state directly once it has stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "sim/control.h"
#include "sim/k4_module.h"

namespace k4 {

inline constexpr unsigned MAX_SIM_COM_NUMBER = 256;

struct SimPtyOptions {
    // The module: image size, mode, capture wait, fault knobs... Its log function (if any) is
    // called on the serving thread, and also gets the runner's own events.
    K4Module::Options module;
    std::map<unsigned, SimUser> users;  // stored users at start (added to a loaded store)
    SimFinger finger;                   // on the sensor at start
    bool registerPort = true;           // create COM<n> -> DevicePath() in VirtualPortDir()
    unsigned comNumber = 0;             // 0: the lowest free number
    // With comNumber 0, leave the numbers of this machine's own serial ports free as well, so
    // that they keep their numbers while the simulator runs.
    bool avoidSystemPorts = false;
    // Keep to the module's line rate (10 bits a byte) both ways: replies are delivered in
    // chunks of paceChunk bytes, each once its last byte would have arrived, the way a USB
    // serial adapter does; what the host sends reaches the module a byte time a byte.
    // Otherwise as fast as the host writes and reads.
    bool pace = false;
    size_t paceChunk = 64;
    // Drop what the host sends while the host's line rate differs from the module's, as a
    // real line would garble it.
    bool strictRate = false;
    // A user store file: loaded at Start when it exists, saved after every change.
    std::string storePath;
};

class SimOnPty {
  public:
    explicit SimOnPty(SimPtyOptions options = {});
    ~SimOnPty();  // Stop()
    SimOnPty(const SimOnPty&) = delete;
    SimOnPty& operator=(const SimOnPty&) = delete;

    // Opens the pseudo-terminal (raw, at the module's rate), registers the virtual port and
    // starts serving. False with a reason when any step fails; nothing is left open then.
    bool Start(std::string* error = nullptr);
    // Stops serving, closes the pseudo-terminal, removes the link and saves the store.
    void Stop();
    bool Serving() const;

    const std::string& DevicePath() const { return m_devicePath; }  // "/dev/pts/N"
    unsigned ComNumber() const { return m_comNumber; }              // 0 when not registered
    const std::string& LinkPath() const { return m_linkPath; }      // "" when not registered

    // The line was cut by a HangUp fault: the master side is closed and serving has ended.
    bool HungUp() const { return m_hungUp.load(); }
    bool WaitHungUp(std::chrono::milliseconds timeout);

    // Runs fn(module) on the serving thread (directly when not serving) and returns its
    // result. Output the call produces is sent as usual.
    template <class F>
    auto Call(F&& fn) -> std::invoke_result_t<F&, K4Module&> {
        using R = std::invoke_result_t<F&, K4Module&>;
        if constexpr (std::is_void_v<R>) {
            RunOnModule([&](K4Module& m) { fn(m); });
        } else {
            std::optional<R> result;
            RunOnModule([&](K4Module& m) { result.emplace(fn(m)); });
            return std::move(*result);
        }
    }

    // Polls pred(module) on the serving thread until it holds; false when the time runs out
    // first (e.g. wait for a frame that has no reply: SwitchRequests() == 1).
    bool WaitUntil(const std::function<bool(const K4Module&)>& pred,
                   std::chrono::milliseconds timeout);

    // Controls.
    ControlResult Control(const std::string& line);  // the control language (sim/control.h)
    void SetFinger(SimFinger finger);
    void InjectFault(SimFault fault);
    void ForceResult(uint8_t code);

    // State, copied.
    std::map<unsigned, SimUser> Users();
    SimDownload Download();
    std::vector<uint8_t> Downloaded();  // the stored download bytes
    uint8_t BaudCode();                 // the module's line rate code
    uint64_t FramesReceived();

  private:
    struct Task {
        std::function<void(K4Module&)> fn;
        bool done = false;
    };

    void RunOnModule(const std::function<void(K4Module&)>& fn);
    void Serve();
    void RunTasks();  // with m_mutex held
    void Log(const std::string& line);
    bool Register(std::string* error);
    void Unregister();
    void SaveStore();
    void CloseAll();

    SimPtyOptions m_options;
    K4Module m_module;
    std::string m_devicePath, m_linkPath;
    unsigned m_comNumber = 0;
    int m_master = -1, m_slave = -1, m_wake = -1;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_serving = false;      // guarded by m_mutex
    std::vector<Task*> m_tasks;  // guarded by m_mutex
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hungUp{false};
    std::thread m_thread;
    std::atomic<std::thread::id> m_serverId{};
    uint64_t m_savedVersion = 0;
};

}  // namespace k4
