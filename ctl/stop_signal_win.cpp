#include <windows.h>

#include <algorithm>
#include <atomic>

#include "ctl/stop_signal.h"
#include "serial/port_release.h"

// Stopping k4ctl on Windows: Ctrl-C and Ctrl-Break stand for SIGINT, closing the console for
// SIGHUP, logging off and shutting down for SIGTERM, so that the stop states and exit statuses
// are those of Linux. The handler runs on a thread of its own; it sets the stop event, which
// every wait watches. Asked twice, the program ends at once.
namespace k4::ctl {

namespace {

// The numbers of the Linux build's signals (mingw-w64 has no SIGHUP).
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

std::atomic<int> g_signal{0};
HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    int signal = kSigTerm;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            signal = kSigInt;
            break;
        case CTRL_CLOSE_EVENT:
            signal = kSigHup;
            break;
        default:
            break;
    }
    int expected = 0;
    if (g_signal.compare_exchange_strong(expected, signal)) {
        SetEvent(g_stopEvent);
        return TRUE;
    }
    ReleaseRecordedPortsNow();
    static const char kText[] = "k4ctl: stopped at once; the ports were released\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kText, sizeof kText - 1, &written, nullptr);
    ExitProcess(static_cast<UINT>(StopExitCode(signal)));
}

}  // namespace

void InstallStopHandlers() {
    if (g_stopEvent)
        return;
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int StopSignal() {
    return g_signal.load();
}

// The stop event's handle: a kernel handle's value fits in 32 bits on 64-bit Windows.
int StopFd() {
    return g_stopEvent ? static_cast<int>(reinterpret_cast<intptr_t>(g_stopEvent)) : -1;
}

bool SleepUnlessStopped(std::chrono::steady_clock::time_point until) {
    for (;;) {
        if (g_signal.load() != 0)
            return false;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return true;
        const DWORD wait = static_cast<DWORD>(std::min<int64_t>(left, 1 << 30));
        if (g_stopEvent)
            WaitForSingleObject(g_stopEvent, wait);
        else
            Sleep(wait);
    }
}

}  // namespace k4::ctl
