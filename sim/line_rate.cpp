// Kept apart: <asm/termbits.h> cannot be included together with <termios.h>.
#include "sim/line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace k4 {

// Reads the terminal's settings, puts BOTHER in both speed fields so that the kernel takes the
// plain numbers in c_ispeed and c_ospeed, and writes them back; a failed ioctl yields false or 0.
bool SetLineRate(int fd, unsigned rate) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &t) == 0;
}

unsigned GetLineRate(int fd) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}

}  // namespace k4
