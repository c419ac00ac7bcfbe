#include "download/download_step.h"

#include "download/bin_image.h"
#include "protocol/reply_meaning.h"

namespace k4 {

DownloadStep NextDownloadStep(const ReplyHeader& reply, uint32_t packetCount, bool addressPending) {
    DownloadStep step;
    if (!MeaningOf(reply).Ok()) {
        step.refused = true;
        return step;
    }
    if (addressPending) {
        step.sendAddress = true;
        return step;
    }
    // The packet number is P1:P2; with the complete mark in P1 it may still name a packet of a
    // large image, which is served before the transfer ends.
    const uint32_t n = reply.Value();
    if (n < packetCount)
        step.packet = n;
    step.complete = reply.p1 == COMPLETE_MARK;
    return step;
}

}  // namespace k4
