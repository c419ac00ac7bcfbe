// How long k4ctl waits. --timeout bounds each wait for the module's next sign of progress: the
// start of a reply, or its next byte, however long the reply. Every command has an overall
// limit (--deadline sets it), so that no module, however it behaves, keeps k4ctl running; the
// port's open has a bound of its own.
#pragma once

#include <chrono>
#include <cstdint>

namespace k4::ctl {

using Duration = std::chrono::steady_clock::duration;

// How long the port's open may take: the device's driver and the lock files, not the module.
inline constexpr std::chrono::seconds OPEN_LIMIT{5};

// The rate --baud auto tries first: the module's own at delivery.
inline constexpr uint32_t AUTO_BAUD_FIRST = 115200;

// The time bytes take on the line at this rate, with a start and a stop bit each.
Duration WireTime(uint64_t bytes, uint32_t rate);

// The overall limit of a command of a few replies: room for 24 replies of the time-out each
// (an enrollment of 20 captures is the longest), the longest reply's wire time, and the
// pauses some commands keep (the baud change, the enrollment rows, the switch packet).
Duration CommandLimit(std::chrono::milliseconds timeout, uint32_t rate);

// The overall limit of a download of this many packets: four time-outs (the start, which may
// erase, the address, the verify and the reset), and per packet twice the wire time of the
// packet and its request plus 40 ms for the module's work and a USB adapter's latency.
Duration DownloadLimit(uint32_t packets, std::chrono::milliseconds timeout, uint32_t rate);

// How often the module may ask for the same packet before the download is given up.
inline constexpr unsigned MAX_PACKET_REQUESTS = 8;

}  // namespace k4::ctl
