// The data packet after a data reply's header: its marks decide whether it is whole, its check
// byte is compared with the XOR of its payload.
#include "protocol/data_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace k4 {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(DataPacket, MarksAndCheckByte) {
    struct Case {
        const char* name;
        Bytes bytes;
        DataPacket::Fault fault;
        // Expected false for each faulty packet, even where the bytes would agree: in F4 01 01 F5
        // the XOR of the single middle byte equals the check byte.
        bool checkMatches;
        // The marks and the check byte take three bytes, so a whole packet of 5 leaves 2; a faulty
        // packet reports 0.
        size_t payload;
        const char* said;  // in the fault's text or the warning
    };
    const std::vector<Case> cases = {
        {"whole, check byte right",
         {0xF5, 0x01, 0x02, 0x03, 0xF5},
         DataPacket::Fault::None,
         true,
         2,
         ""},
        {"empty payload", {0xF5, 0x00, 0xF5}, DataPacket::Fault::None, true, 0, ""},
        {"check byte wrong",
         {0xF5, 0x01, 0x02, 0x00, 0xF5},
         DataPacket::Fault::None,
         false,
         2,
         "check byte 0x00 differs from the XOR of its 2 payload bytes (0x03)"},
        {"wrong start mark",
         {0xF4, 0x01, 0x01, 0xF5},
         DataPacket::Fault::StartMark,
         false,
         0,
         "start mark is 0xF4, not 0xF5"},
        {"wrong end mark",
         {0xF5, 0x01, 0x01, 0x00},
         DataPacket::Fault::EndMark,
         false,
         0,
         "end mark is 0x00, not 0xF5"},
        {"too short", {0xF5, 0xF5}, DataPacket::Fault::TooShort, false, 0, "has 2 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DataPacket p = ReadDataPacket(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(p.fault, c.fault);
        EXPECT_EQ(p.CheckByteMatches(), c.checkMatches);
        EXPECT_EQ(p.payloadSize, c.payload);
        // A differing check byte is not a fault: that packet still counts as whole, and its
        // message comes from the warning.
        const std::string text = p.Whole() ? CheckByteWarning(p)
                                           : DataPacketFaultText(p, c.bytes.data(), c.bytes.size());
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        // find() locates an empty string in any text, so the check above proves nothing for these
        // cases; the text itself must be empty.
        if (!*c.said) {
            EXPECT_EQ(text, "");
        }
        // The payload points into the caller's bytes, just past the start mark, so those bytes
        // must outlive its use.
        if (p.Whole()) {
            EXPECT_EQ(p.payload, c.bytes.data() + 1);
        }
    }
}

}  // namespace
}  // namespace k4
