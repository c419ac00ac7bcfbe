// The kernel's termios2 record and its two ioctls, which carry the line rate as a number: the
// way to set a rate that has no Bxxx constant (BOTHER). Declared here on its own because
// glibc's <termios.h> and the kernel's <asm/termbits.h> cannot be included together.
#pragma once

#include <cstdint>

namespace k4 {

// Layout of struct termios2 on the architectures with the generic terminal ioctls (x86, Arm,
// RISC-V and most others).
struct termios2 {
    uint32_t c_iflag;
    uint32_t c_oflag;
    uint32_t c_cflag;
    uint32_t c_lflag;
    uint8_t c_line;
    uint8_t c_cc[19];
    uint32_t c_ispeed;
    uint32_t c_ospeed;
};

inline constexpr uint32_t KERNEL_CBAUD = 0x0000100F;   // rate bits of c_cflag
inline constexpr uint32_t KERNEL_BOTHER = 0x00001000;  // rate in c_ospeed / c_ispeed
inline constexpr uint32_t KERNEL_CIBAUD = 0x100F0000;  // input rate bits; 0: as the output
inline constexpr int KERNEL_NCCS = 19;

// TCGETS2 and TCSETS2 (TCSANOW). False with errno set on failure.
bool GetTermios2(int fd, termios2& t);
bool SetTermios2(int fd, const termios2& t);

}  // namespace k4
