// Stopping k4ctl cleanly. SIGINT, SIGTERM, SIGHUP and SIGPIPE ask every worker to stop at its
// next safe point: a read that waits for the module ends at once, a frame or packet being
// written is finished first, and any other call blocked when the signal comes ends with EINTR
// (the handlers do not restart it). The workers then put the line back and give up their ports, and
// the program says per port what was left undone and ends with 128 + the signal's number.
// A second signal (SIGPIPE excepted, which comes again with every write to a closed output)
// ends the program at once: each open port's settings are put back, its exclusive mode ended
// and its lock file removed from the handler, with async-signal-safe calls only.
// SIGXFSZ is ignored: a write past the file size limit fails (EFBIG) and is reported.
#pragma once

#include <chrono>
#include <string>

namespace k4::ctl {

// Installs the handlers. Called once, before any worker starts.
void InstallStopHandlers();

// The signal that asked to stop, or 0.
int StopSignal();
// A descriptor that becomes readable once a stop is asked for (-1 before InstallStopHandlers).
int StopFd();
// "SIGINT", "SIGTERM", ...
std::string SignalName(int signal);
// The exit status of a program a signal stopped: 128 + its number.
inline int StopExitCode(int signal) {
    return 128 + signal;
}

// Waits until the time comes, or a stop is asked for; false in the second case.
bool SleepUnlessStopped(std::chrono::steady_clock::time_point until);

}  // namespace k4::ctl
