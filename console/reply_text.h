// The window's texts for the result codes the module puts in P3 of its replies.
#pragma once

#include <cstdint>
#include <string>

namespace k4 {

// The status line of a failing enrollment reply. The lift-finger code is known in reply 0x01
// only; elsewhere it is an unknown error.
std::string EnrollErrorText(uint8_t p3, bool liftFingerKnown);

// The status line of a download reply with this result code.
const char* DownloadErrorText(uint8_t code);

}  // namespace k4
