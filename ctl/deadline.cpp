/*
 * Computes upper bounds on how long a command or a download may run, from the time-out, the line
 * rate and the amount of data.
 */
#include "ctl/deadline.h"

#include <algorithm>

#include "download/bin_image.h"
#include "protocol/frame.h"
#include "protocol/reply.h"

namespace k4::ctl {

// A byte is 10 bits, hence 10,000,000 bit-microseconds per byte: 1152 bytes at 115200 baud take
// 100,000 us, or 100 ms. A rate of 0 counts as 1 to avoid dividing by zero.
Duration WireTime(uint64_t bytes, uint32_t rate) {
    const auto micros = bytes * 10'000'000ull / std::max<uint32_t>(rate, 1);
    return std::chrono::duration_cast<Duration>(std::chrono::microseconds(micros));
}

Duration CommandLimit(std::chrono::milliseconds timeout, uint32_t rate) {
    return 24 * timeout + WireTime(MAX_REPLY_SIZE, rate) + std::chrono::seconds(4);
}

Duration DownloadLimit(uint32_t packets, std::chrono::milliseconds timeout, uint32_t rate) {
    const uint64_t roundTrip = BIN_PACKET_SIZE + 1 + FRAME_SIZE;  // packet, check byte, request
    const Duration perPacket = 2 * WireTime(roundTrip, rate) + std::chrono::milliseconds(40);
    return 4 * timeout + WireTime(MAX_REPLY_SIZE, rate) + perPacket * packets;
}

}  // namespace k4::ctl
