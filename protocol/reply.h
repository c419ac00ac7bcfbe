// Reading a reply: its header, and how many bytes after the header complete it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/frame.h"

namespace k4 {

// The longest reply a host takes: the header, and the data packet of the largest image (a
// reply that announces more is refused at its header).
inline constexpr size_t MAX_REPLY_SIZE = 132105;

struct ReplyHeader {
    uint8_t code = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    uint8_t p3 = 0;
    unsigned Value() const { return ReadU16(p1, p2); }  // P1 x 256 + P2
};

// The header of a reply when its marks and check byte are right (byte 5 is not covered).
std::optional<ReplyHeader> ParseReplyHeader(const uint8_t* header);

// Where a rejected header's bytes may still hold the next reply's start: the first start mark
// after byte 0, or FRAME_SIZE when there is none. Bytes left on the line by a reply that was cut
// off (its end mark, say) come before the next reply's start mark; the eight bytes taken as a
// header then hold the start of that reply, and reading starts over from there.
size_t HeaderRestartOffset(const uint8_t* header);

// Bytes that follow the header of this reply until it is complete: 0 for a header alone (also
// a data reply that failed at its header), nullopt for the open-ended reply 0x31.
std::optional<uint32_t> ReplyTrailerLength(const ReplyHeader& h);

// The payload text of a data reply: the payload up to the first zero byte.
std::string PayloadText(const uint8_t* payload, size_t length);

}  // namespace k4
