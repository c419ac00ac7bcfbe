// The window's port, its own: CSerialPort's private part, which the public class
// (serial/serialport.cpp) and the monitor thread (serial/port_monitor.cpp) share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/internal/hand_over.h"
#include "serial/line_settings.h"
#include "serial/port_error.h"
#include "serial/serialport.h"

namespace k4 {

class PortHandle;

// Debug trace: to stderr when K4_TRACE is set, nowhere otherwise.
void PortTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct CSerialPort::Impl {
    explicit Impl(const PortMap& map) : portMap(map) {}

    // The monitor thread's own view of the port: its copy of the port handle (it releases it on
    // its way out), the hand-over it shares with the user-interface thread, and copies of what
    // Open stored.
    struct Monitor {
        Impl* port;
        std::shared_ptr<PortHandle> comm;
        std::shared_ptr<HandOver> handOver;
        IPortOwner* owner;
        unsigned comNumber;
        uint32_t watchMask;
        COMMTIMEOUTS timeouts;
        int stopRequest;
        int writeRequest;
        std::vector<uint8_t> out;
        // Watch for the owner's answer before sleeping (see kOwnerWatch); cleared when only one
        // CPU is ours, and while the owner answers slowly.
        bool watchOwner = true;
        bool severalCpus = true;
        // The line is gone (said once, by whichever of a read or a write met it first): the
        // port is no longer read.
        bool lineGone = false;

        struct DrainResult {
            bool stopped = false;
            bool eventChar = false;
            size_t bytes = 0;
            int error = 0;
        };

        void MonitorMain();
        DrainResult DrainInput();
        bool TakeWriteOrIdle(bool inputDrained);
        void MarkAwake();
        bool SendPending();
        uint64_t Post(int message, const uint8_t* data, size_t length, std::string text = {},
                      bool wakeOwner = true);
        bool Hand(int message, const uint8_t* data, size_t length, std::string text = {});
        bool ReportApiFailure(const char* operation, int err);
    };

    bool StopMonitor();
    void RequestStop();
    void SignalWriteLocked();

    const PortMap& portMap;
    int m_nOutLength = 0;
    std::shared_ptr<PortHandle> m_hComm;
    std::thread m_pMonitorThread;
    std::mutex m_csPortLock;  // the write slot: the buffer, its length and the three flags below
    bool m_bWritePending = false;    // bytes queued and not yet taken by the monitor
    bool m_bWriteSignalled = false;  // the write request eventfd is signalled
    // The monitor is awake and looks at the slot before it waits again: a queued write needs no
    // signal.
    bool m_bMonitorAwake = false;
    std::atomic<bool> m_bMonitorAlive{false};
    int m_hWriteRequest = -1;
    int m_hStopRequest = -1;
    COMMTIMEOUTS m_timeouts;
    k4::LineSettings m_lineSettings;
    IPortOwner* m_pNotifyWnd = nullptr;
    unsigned m_nComNumber = 0;
    std::unique_ptr<uint8_t[]> m_pOutBuffer;
    uint32_t m_dwWatchMask = 0;
    uint32_t m_nOutBufferSize = 0;
    std::shared_ptr<HandOver> m_handOver;  // of the latest monitor
    PortError m_openFailure;
};

}  // namespace k4
