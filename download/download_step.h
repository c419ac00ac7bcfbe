// What a download does after each reply of the module to its start frame: the rule that drives
// the transfer. The window turns a step into its writes, texts and progress bar; k4ctl into its
// writes, progress lines and a result. Neither reads a download reply on its own.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/reply.h"

namespace k4 {

struct DownloadStep {
    bool refused = false;      // P3 is the module's refusal (download result codes); it stops here
    bool sendAddress = false;  // the module took the start frame of a user file: its address next
    std::optional<uint32_t> packet;  // the packet the module asked for, when the image has it
    bool complete = false;           // the module has all it wants (P1 carries the complete mark)
};

// The step after a reply 0x57 of a transfer of packetCount packets. addressPending: a user
// file whose address frame has not gone out yet.
DownloadStep NextDownloadStep(const ReplyHeader& reply, uint32_t packetCount, bool addressPending);

}  // namespace k4
