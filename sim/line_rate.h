// The line rate of a terminal, read and set as a plain number of bits per second (any rate,
// through the kernel's termios2 interface), for the simulator's side of a pseudo-terminal.
#pragma once

namespace k4 {

// True when the rate was set (input and output alike).
bool SetLineRate(int fd, unsigned rate);
// The output rate, or 0 when it cannot be read.
unsigned GetLineRate(int fd);

}  // namespace k4
