// Names and texts of the result codes the module puts in P3 of its replies.
#pragma once

#include <cstdint>
#include <string>

namespace k4 {

// The status line of a failing enrollment reply. The lift-finger code is known in reply 0x01
// only; elsewhere it is an unknown error.
std::string EnrollErrorText(uint8_t p3, bool liftFingerKnown);

// The status line of a download reply with this result code.
const char* DownloadErrorText(uint8_t code);

// Which family of codes a reply uses.
enum class ResultFamily { Command, Download };

// "RESULT_NO_USER" and the like; "" for a code without a name.
const char* ResultName(uint8_t code, ResultFamily family);
// A short plain-language meaning: "no such user", "program format error", "unknown error".
const char* ResultMeaning(uint8_t code, ResultFamily family);

}  // namespace k4
