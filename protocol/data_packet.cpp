#include "protocol/data_packet.h"

#include "base/format.h"
#include "protocol/frame.h"

namespace k4 {

DataPacket ReadDataPacket(const uint8_t* bytes, size_t length) {
    DataPacket p;
    if (length < DATA_PACKET_OVERHEAD)
        return p;
    if (bytes[0] != FRAME_MARK) {
        p.fault = DataPacket::Fault::StartMark;
        return p;
    }
    if (bytes[length - 1] != FRAME_MARK) {
        p.fault = DataPacket::Fault::EndMark;
        return p;
    }
    p.fault = DataPacket::Fault::None;
    p.payload = bytes + 1;
    p.payloadSize = length - DATA_PACKET_OVERHEAD;
    p.checkByte = bytes[length - 2];
    for (size_t i = 0; i < p.payloadSize; ++i) p.payloadXor ^= p.payload[i];
    return p;
}

std::string DataPacketFaultText(const DataPacket& p, const uint8_t* bytes, size_t length) {
    switch (p.fault) {
        case DataPacket::Fault::None:
            return {};
        case DataPacket::Fault::TooShort:
            return StrFormat("its data packet has %zu bytes, fewer than its marks and check byte",
                             length);
        case DataPacket::Fault::StartMark:
            return StrFormat("its data packet's start mark is 0x%02X, not 0xF5", bytes[0]);
        case DataPacket::Fault::EndMark:
            return StrFormat("its data packet's end mark is 0x%02X, not 0xF5", bytes[length - 1]);
    }
    return {};
}

std::string CheckByteWarning(const DataPacket& p) {
    if (!p.Whole() || p.CheckByteMatches())
        return {};
    return StrFormat(
        "the data packet's check byte 0x%02X differs from the XOR of its %zu payload "
        "bytes (0x%02X)",
        p.checkByte, p.payloadSize, p.payloadXor);
}

}  // namespace k4
