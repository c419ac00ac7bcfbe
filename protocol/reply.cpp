/*
 * Splits a reply header into its fields and works out from code, P1:P2 and P3 how many more bytes
 * the reader has to collect; no state is kept between calls.
 */
#include "protocol/reply.h"

#include <cstring>

namespace k4 {

std::optional<ReplyHeader> ParseReplyHeader(const uint8_t* header) {
    if (!IsValidReplyHeader(header))
        return std::nullopt;
    return ReplyHeader{header[1], header[2], header[3], header[4]};
}

size_t HeaderRestartOffset(const uint8_t* header) {
    // Starting at 1 moves reading on by at least one byte after a rejected header, so it cannot
    // stall on the same mark.
    size_t start = 1;
    while (start < FRAME_SIZE && header[start] != FRAME_MARK) ++start;
    return start;
}

std::optional<uint32_t> ReplyTrailerLength(const ReplyHeader& h) {
    const uint32_t n = h.Value();
    switch (h.code) {
        case CMD_READ_FEATURE:
        case CMD_VERIFY_DOWNLOAD:
            return h.p3 != 0 ? 0 : n + DATA_PACKET_OVERHEAD;
        case CMD_READ_VERSION:
            return n + DATA_PACKET_OVERHEAD;
        case CMD_FEATURE_RECORD:
            return h.p3 != 0 ? 0 : n;  // P1:P2 counts the whole packet
        case CMD_READ_IMAGE:
            // P1 and P2 hold a quarter of each side: 16 and 32 give 64 x 128 + 3 = 8,195 bytes.
            return h.p3 != 0 ? 0 : (4u * h.p1) * (4u * h.p2) + DATA_PACKET_OVERHEAD;
        case CMD_READ_USER_FEATURE:
            if (h.p3 == 1)
                return 0;
            return std::nullopt;
        default:
            return 0;
    }
}

std::string PayloadText(const uint8_t* payload, size_t length) {
    const auto* begin = reinterpret_cast<const char*>(payload);
    return std::string(begin, strnlen(begin, length));
}

}  // namespace k4
