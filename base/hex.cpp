/*
 * Turns bytes into text through a digit table, the high half of each byte first.
 */
#include "base/hex.h"

namespace k4 {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

std::string HexByte(uint8_t b) {
    return {kDigits[b >> 4], kDigits[b & 0x0F], ' '};
}

std::string HexBytes(std::span<const uint8_t> bytes) {
    std::string out;
    // Three characters a byte, so the loop needs no further allocation.
    out.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
        out += ' ';
    }
    return out;
}

}  // namespace k4
