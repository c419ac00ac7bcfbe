// Text helpers shared by the logs and the handlers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace k4 {

// printf-style formatting into a string of any length.
std::string StrFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "%02X " of one byte: two upper-case hex digits and a blank.
std::string HexByte(uint8_t b);

// Bytes in code page 936 (GBK) from the module, as UTF-8. An invalid or cut sequence becomes
// U+FFFD and decoding goes on.
std::string GbkToUtf8(std::string_view bytes);

}  // namespace k4
