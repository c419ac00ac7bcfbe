// printf-style formatting into a std::string.
#pragma once

#include <string>

#if defined(__MINGW32__)
#define K4_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define K4_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace k4 {

// printf-style formatting into a string of any length.
std::string StrFormat(const char* fmt, ...) K4_PRINTF_FORMAT(1, 2);

}  // namespace k4
