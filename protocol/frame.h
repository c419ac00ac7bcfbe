// Frames on the serial line between the host and the fingerprint module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace k4 {

inline constexpr uint8_t FRAME_MARK = 0xF5;
inline constexpr size_t FRAME_SIZE = 8;
inline constexpr size_t DATA_PACKET_OVERHEAD = 3;  // start mark, check byte, end mark
inline constexpr size_t DATA_PAYLOAD_OFFSET = 9;   // payload of a DataPacket within a reply

// Command codes (byte 1 of a frame); a reply carries the code of the command it answers.
inline constexpr uint8_t CMD_ENROLL_FIRST = 0x01;
inline constexpr uint8_t CMD_ENROLL_SECOND = 0x02;
inline constexpr uint8_t CMD_ENROLL_THIRD = 0x03;
inline constexpr uint8_t CMD_DELETE_USER = 0x04;
inline constexpr uint8_t CMD_DELETE_ALL = 0x05;
inline constexpr uint8_t CMD_RESET = 0x06;
inline constexpr uint8_t CMD_USER_COUNT = 0x09;
inline constexpr uint8_t CMD_USER_ROLE = 0x0A;
inline constexpr uint8_t CMD_MATCH_ONE = 0x0B;
inline constexpr uint8_t CMD_MATCH_ANY = 0x0C;
inline constexpr uint8_t CMD_SET_BAUD = 0x21;
inline constexpr uint8_t CMD_READ_FEATURE = 0x23;
inline constexpr uint8_t CMD_READ_IMAGE = 0x24;
inline constexpr uint8_t CMD_READ_VERSION = 0x26;
inline constexpr uint8_t CMD_FEATURE_RECORD = 0x2E;
inline constexpr uint8_t CMD_READ_USER_FEATURE = 0x31;
inline constexpr uint8_t CMD_SET_ENROLL_PARAM = 0x3F;
inline constexpr uint8_t CMD_FEATURE_MATCH = 0x42;
inline constexpr uint8_t CMD_FEATURE_SEARCH = 0x43;
inline constexpr uint8_t CMD_FEATURE_COMPARE = 0x44;
inline constexpr uint8_t CMD_DOWNLOAD_START = 0x57;
inline constexpr uint8_t CMD_CALIBRATE = 0x80;
inline constexpr uint8_t CMD_SET_LED = 0xC3;
inline constexpr uint8_t CMD_MODULE_RESET = 0xE0;
inline constexpr uint8_t CMD_VERIFY_DOWNLOAD = 0xE1;

// Result codes in P3 of a reply.
inline constexpr uint8_t RESULT_OK = 0x00;
inline constexpr uint8_t RESULT_FAILED = 0x01;
inline constexpr uint8_t RESULT_MEMORY_FULL = 0x04;
inline constexpr uint8_t RESULT_NO_USER = 0x05;
inline constexpr uint8_t RESULT_USER_EXISTS = 0x07;
inline constexpr uint8_t RESULT_TIMEOUT = 0x08;
inline constexpr uint8_t RESULT_LIFT_FINGER = 0x17;

// Download result codes (P3 of a reply to CMD_DOWNLOAD_START).
inline constexpr uint8_t RESULT_BAD_FORMAT = 0x10;
inline constexpr uint8_t RESULT_BAD_CHECKSUM = 0x11;
inline constexpr uint8_t RESULT_TOO_LONG = 0x12;
inline constexpr uint8_t RESULT_BAD_ADDRESS = 0x13;
inline constexpr uint8_t RESULT_BAD_PACKET_LENGTH = 0x14;
inline constexpr uint8_t RESULT_PROGRAM_FAILED = 0x15;

using CommandFrame = std::array<uint8_t, FRAME_SIZE>;

// F5, code, P1, P2, P3, 00, code^P1^P2^P3, F5 (each parameter truncated to 8 bits).
constexpr CommandFrame MakeCommandFrame(int code, int p1, int p2, int p3) {
    const auto c = static_cast<uint8_t>(code);
    const auto a = static_cast<uint8_t>(p1);
    const auto b = static_cast<uint8_t>(p2);
    const auto d = static_cast<uint8_t>(p3);
    return {FRAME_MARK, c, a, b, d, 0x00, static_cast<uint8_t>(c ^ a ^ b ^ d), FRAME_MARK};
}

// A reply header is valid when both marks are 0xF5 and byte 6 is the XOR of bytes 1 to 4.
// Byte 5 is not covered.
constexpr bool IsValidReplyHeader(const uint8_t* h) {
    return h[0] == FRAME_MARK && h[7] == FRAME_MARK && h[6] == (h[1] ^ h[2] ^ h[3] ^ h[4]);
}

// A 16-bit value carried in P1 (high) and P2 (low).
constexpr unsigned ReadU16(uint8_t hi, uint8_t lo) {
    return hi * 256u + lo;
}

}  // namespace k4
