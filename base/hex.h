// Bytes as the logs show them: two upper-case hex digits and a blank each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace k4 {

// "%02X " of one byte: two upper-case hex digits and a blank.
std::string HexByte(uint8_t b);

// HexByte of every byte, one after the other ("F5 0C 00 " for three bytes).
std::string HexBytes(std::span<const uint8_t> bytes);

}  // namespace k4
