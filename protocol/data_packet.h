// The data packet that follows a data reply's header: start mark, payload, check byte, end
// mark. The window's receiver only counts its bytes; k4ctl checks its marks and its check byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace k4 {

struct DataPacket {
    enum class Fault : uint8_t {
        None,
        TooShort,   // fewer bytes than a start mark, a check byte and an end mark
        StartMark,  // the first byte is no 0xF5
        EndMark,    // the last byte is no 0xF5
    };
    Fault fault = Fault::TooShort;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    uint8_t checkByte = 0;   // as the packet carries it
    uint8_t payloadXor = 0;  // the XOR of the payload, the download packets' rule
    bool Whole() const { return fault == Fault::None; }
    bool CheckByteMatches() const { return Whole() && checkByte == payloadXor; }
};

// The packet in these bytes, from its start mark to its end mark.
DataPacket ReadDataPacket(const uint8_t* bytes, size_t length);

// Why the packet is not whole, in words: "its end mark is 0x00, not 0xF5"; "" when it is.
std::string DataPacketFaultText(const DataPacket& p, const uint8_t* bytes, size_t length);

// The warning for a whole packet whose check byte differs from its payload's XOR; "" when it
// does not differ.
std::string CheckByteWarning(const DataPacket& p);

}  // namespace k4
