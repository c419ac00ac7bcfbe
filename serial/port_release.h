// The ports this process holds, kept where a signal handler can reach them: a program that must
// end at once (a second Ctrl-C) puts each line's settings back, gives up the terminal's
// exclusive mode and removes its lock file, with async-signal-safe calls only, before _exit.
#pragma once

namespace k4 {

// Up to this many ports are released that way; more are still released normally on close.
inline constexpr int MAX_RELEASED_PORTS = 256;

// Puts back every recorded port's settings, ends its exclusive mode and removes its lock file.
// Async-signal-safe; the ports stay open (the process is about to end).
void ReleaseRecordedPortsNow();

}  // namespace k4
