// Every frame the host sends, with its parameters in place: the operator commands, the frames
// of a download and the switch packet. The window and k4ctl build their frames here; download
// packets are cut from the padded image (download/bin_image.h).
#pragma once

#include <array>
#include <cstdint>

#include "protocol/frame.h"

namespace k4 {

// A user number travels in P1 (high) and P2 (low): its bits 8..15 and 0..7.
constexpr CommandFrame UserFrame(int code, uint32_t user, int p3 = 0) {
    return MakeCommandFrame(code, (user >> 8) & 0xFF, user & 0xFF, p3);
}

// The first frame of an enrollment: CMD_ENROLL_SECOND in 2C2R, CMD_ENROLL_FIRST otherwise.
constexpr CommandFrame EnrollStartFrame(int code, uint32_t user, int role) {
    return UserFrame(code, user, role & 0xFF);
}
// The frames an enrollment sends by itself: no parameters.
constexpr CommandFrame EnrollStepFrame(int code) {
    return MakeCommandFrame(code, 0, 0, 0);
}

constexpr CommandFrame UserCountFrame() {
    return MakeCommandFrame(CMD_USER_COUNT, 0, 0, 0);
}
constexpr CommandFrame DeleteUserFrame(uint32_t user) {
    return UserFrame(CMD_DELETE_USER, user);
}
// "Del All" carries P3 = 1.
constexpr CommandFrame DeleteAllFrame() {
    return MakeCommandFrame(CMD_DELETE_ALL, 0, 0, 1);
}
constexpr CommandFrame MatchOneFrame(uint32_t user) {
    return UserFrame(CMD_MATCH_ONE, user);
}
constexpr CommandFrame MatchAnyFrame() {
    return MakeCommandFrame(CMD_MATCH_ANY, 0, 0, 0);
}
constexpr CommandFrame ReadVersionFrame() {
    return MakeCommandFrame(CMD_READ_VERSION, 0, 0, 0);
}
constexpr CommandFrame ReadFeatureFrame() {
    return MakeCommandFrame(CMD_READ_FEATURE, 0, 0, 0);
}
constexpr CommandFrame ReadUserFeatureFrame(uint32_t user) {
    return UserFrame(CMD_READ_USER_FEATURE, user);
}
constexpr CommandFrame ReadImageFrame() {
    return MakeCommandFrame(CMD_READ_IMAGE, 0, 0, 0);
}
// P2 the baud code, P3 1 to keep the rate after a power cycle.
constexpr CommandFrame SetBaudFrame(int baudCode, bool keepForever) {
    return MakeCommandFrame(CMD_SET_BAUD, 0, baudCode, keepForever ? 1 : 0);
}
// One row of the enrollment parameters: P1, P2 (type), P3 (value), low bytes.
constexpr CommandFrame EnrollParamFrame(const int (&row)[3]) {
    return MakeCommandFrame(CMD_SET_ENROLL_PARAM, row[0], row[1], row[2]);
}
constexpr CommandFrame LedFrame(int startColor, int endColor, int period) {
    return MakeCommandFrame(CMD_SET_LED, startColor, endColor, period);
}
constexpr CommandFrame CalibrateFrame() {
    return MakeCommandFrame(CMD_CALIBRATE, 0, 0, 0);
}
constexpr CommandFrame ModuleResetFrame() {
    return MakeCommandFrame(CMD_MODULE_RESET, 0, 0, 0);
}
// F5 57 b3 b2 b1 b0 chk F5: the value most significant byte first, chk the XOR of bytes 1 to 5.
// The start frame of a download carries the padded length (with USER_FILE_FLAG for a user
// file), the address frame the load address.
inline constexpr uint32_t USER_FILE_FLAG = uint32_t{0x80} << 24;  // in the announced length
constexpr CommandFrame MakeDownloadFrame(uint32_t value) {
    const auto b3 = static_cast<uint8_t>(value >> 24);
    const auto b2 = static_cast<uint8_t>(value >> 16);
    const auto b1 = static_cast<uint8_t>(value >> 8);
    const auto b0 = static_cast<uint8_t>(value);
    return {FRAME_MARK,
            CMD_DOWNLOAD_START,
            b3,
            b2,
            b1,
            b0,
            static_cast<uint8_t>(CMD_DOWNLOAD_START ^ b3 ^ b2 ^ b1 ^ b0),
            FRAME_MARK};
}
// P1:P2 the packet count (modulo 65,536), P3 the low byte of the address page.
constexpr CommandFrame VerifyDownloadFrame(uint32_t packetCount, uint32_t addressPage) {
    return MakeCommandFrame(CMD_VERIFY_DOWNLOAD, (packetCount >> 8) & 0xFF, packetCount & 0xFF,
                            addressPage & 0xFF);
}

// Asks the module to switch to its other command set: a packet of that set, sent as it stands.
// Nothing answers it.
inline constexpr std::array<uint8_t, 13> SWITCH_PACKET = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                                                          0x00, 0x04, 0xCC, 0x00, 0x00, 0xD1};

}  // namespace k4
