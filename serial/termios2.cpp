/*
 * Reads and writes the kernel's termios2, which holds rates as plain numbers; on false, errno is
 * that of the failed ioctl.
 */
#include "serial/internal/termios2.h"

#include <sys/ioctl.h>

#if defined(__powerpc__) || defined(__mips__) || defined(__sparc__) || defined(__alpha__)
#error "termios2 has another layout and other ioctl numbers on this architecture"
#endif

namespace k4 {

// The ioctl numbers below encode this size.
static_assert(sizeof(termios2) == 44);

namespace {
constexpr unsigned long kGet = _IOR('T', 0x2A, termios2);
constexpr unsigned long kSet = _IOW('T', 0x2B, termios2);
}  // namespace

bool GetTermios2(int fd, termios2& t) {
    return ioctl(fd, kGet, &t) == 0;
}

bool SetTermios2(int fd, const termios2& t) {
    return ioctl(fd, kSet, &t) == 0;
}

}  // namespace k4
