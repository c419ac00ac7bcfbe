// Helpers shared by the files of K4Module; not part of its interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace k4::sim_detail {

// "F5 01 ..." for a log line; with more than max bytes, the first max and the length.
std::string Hex(const uint8_t* data, size_t length, size_t max = SIZE_MAX);
// XOR of the bytes.
uint8_t Xor(const uint8_t* data, size_t length);

}  // namespace k4::sim_detail
