// The command frame of every operator command, with its parameters in place. The window and
// k4ctl build their frames here.
#pragma once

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
constexpr CommandFrame SetBaudFrame(int baudCode, bool forever) {
    return MakeCommandFrame(CMD_SET_BAUD, 0, baudCode, forever ? 1 : 0);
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
// P1:P2 the packet count (modulo 65,536), P3 the low byte of the address page.
constexpr CommandFrame VerifyDownloadFrame(uint32_t packetCount, uint32_t addressPage) {
    return MakeCommandFrame(CMD_VERIFY_DOWNLOAD, (packetCount >> 8) & 0xFF, packetCount & 0xFF,
                            addressPage & 0xFF);
}

}  // namespace k4
