// What a reply's header means, by the rule of the command it answers: one table for every reply
// code. The window turns a meaning into its status texts, k4ctl into its results and exit
// statuses; neither reads P1, P2 and P3 on its own.
#pragma once

#include <cstdint>

#include "protocol/reply.h"

namespace k4 {

// Which family of result codes a reply's P3 uses.
enum class ResultFamily { Command, Download };

enum class Verdict : uint8_t {
    Ok,            // the command did what it was asked
    Refused,       // P3 names why (Meaning::result, in Meaning::family)
    TimedOut,      // no finger came within the module's time (RESULT_TIMEOUT)
    NoMatch,       // the finger matched nobody (1:N, feature search) or not the user (1:1)
    NoUser,        // the role query names no such user
    NotSupported,  // the module does not know the command (enrollment parameters, verify)
    Unknown,       // a code without a meaning: nothing is read from it
};

struct Meaning {
    Verdict verdict = Verdict::Unknown;
    uint8_t result = 0;  // P3
    // P1 x 256 + P2: the user count (0x09), the matched user (0x0C, 0x43), the length of the
    // data (0x23, 0x26, 0x2E, 0xE1), the packet asked for (0x57, with its complete mark in P1).
    unsigned value = 0;
    ResultFamily family = ResultFamily::Command;
    bool Ok() const { return verdict == Verdict::Ok; }
};

Meaning MeaningOf(const ReplyHeader& h);

// "RESULT_NO_USER" and the like; "" for a code without a name.
const char* ResultName(uint8_t code, ResultFamily family);
// A short plain-language meaning: "no such user", "program format error", "unknown error".
const char* ResultMeaning(uint8_t code, ResultFamily family);

}  // namespace k4
