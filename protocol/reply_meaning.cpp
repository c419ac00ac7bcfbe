/*
 * Turns a parsed reply header into a verdict, and a result code into its name and a readable text.
 * MeaningOf picks its rule by command code, because P3 is a status for many commands, a role for
 * one and ignored by others. It also marks download replies with their own result family, and the
 * two lookup functions take a family to choose the table they search. The tables are constant, so
 * calls do not depend on each other.
 */
#include "protocol/reply_meaning.h"

#include "protocol/frame.h"

namespace k4 {

Meaning MeaningOf(const ReplyHeader& h) {
    Meaning m;
    // P3 and P1:P2 are kept whatever the verdict, so a caller can still read a count, a user
    // number or the exact failure code.
    m.result = h.p3;
    m.value = h.Value();
    const bool ok = h.p3 == RESULT_OK;
    // P3 is 0 for success and a result code otherwise, unless the command's row says more.
    auto okOr = [&](Verdict failure) { return ok ? Verdict::Ok : failure; };
    switch (h.code) {
        case CMD_ENROLL_FIRST:
        case CMD_ENROLL_SECOND:
        case CMD_ENROLL_THIRD:
        case CMD_DELETE_USER:
        case CMD_DELETE_ALL:
        case CMD_RESET:
        case CMD_USER_COUNT:
        case CMD_SET_BAUD:
        case CMD_CALIBRATE:
        case CMD_MODULE_RESET:
            m.verdict = okOr(Verdict::Refused);
            break;
        case CMD_USER_ROLE:  // P3 is the role, or RESULT_NO_USER
            // Every P3 but 0x05 passes as a role, so 0x01, a failure for other commands, gives Ok
            // here.
            m.verdict = h.p3 == RESULT_NO_USER ? Verdict::NoUser : Verdict::Ok;
            break;
        case CMD_MATCH_ONE:  // a failed comparison is no match; a missing finger a time-out
            if (ok)
                m.verdict = Verdict::Ok;
            else if (h.p3 == RESULT_TIMEOUT)
                m.verdict = Verdict::TimedOut;
            else
                m.verdict = h.p3 == RESULT_FAILED ? Verdict::NoMatch : Verdict::Refused;
            break;
        case CMD_MATCH_ANY:  // the matched user, 0 for none; P3 tells a missing finger
            // A non-zero user number decides alone: user 7 with P3 = 0x08 is Ok, while user 0 with
            // 0x08 is a time-out.
            if (m.value != 0)
                m.verdict = Verdict::Ok;
            else
                m.verdict = h.p3 == RESULT_TIMEOUT ? Verdict::TimedOut : Verdict::NoMatch;
            break;
        case CMD_FEATURE_MATCH:
        case CMD_FEATURE_COMPARE:
            m.verdict = okOr(Verdict::NoMatch);
            break;
        case CMD_FEATURE_SEARCH:  // the user found, 0 for none
            m.verdict = m.value != 0 ? Verdict::Ok : Verdict::NoMatch;
            break;
        case CMD_SET_ENROLL_PARAM:
        case CMD_VERIFY_DOWNLOAD:
            m.verdict = okOr(Verdict::NotSupported);
            break;
        case CMD_READ_FEATURE:
        case CMD_FEATURE_RECORD:
        case CMD_READ_IMAGE:
            m.verdict =
                ok ? Verdict::Ok : (h.p3 == RESULT_TIMEOUT ? Verdict::TimedOut : Verdict::Refused);
            break;
        case CMD_READ_VERSION:  // P3 is not read
            m.verdict = Verdict::Ok;
            break;
        case CMD_READ_USER_FEATURE:  // only P3 = 1 fails
            m.verdict = h.p3 == RESULT_FAILED ? Verdict::Refused : Verdict::Ok;
            break;
        case CMD_DOWNLOAD_START:
            // Without this family, codes 0x10 to 0x15 would be looked up among the command
            // results, which do not list them.
            m.family = ResultFamily::Download;
            m.verdict = okOr(Verdict::Refused);
            break;
        // An unlisted code keeps the verdict and family that Meaning starts with; result and value
        // are already filled in.
        default:
            break;
    }
    return m;
}

namespace {

struct Named {
    uint8_t code;
    const char* name;
    const char* meaning;
};

constexpr Named kCommandResults[] = {
    {RESULT_OK, "RESULT_OK", "success"},
    {RESULT_FAILED, "RESULT_FAILED", "operation failed"},
    {RESULT_MEMORY_FULL, "RESULT_MEMORY_FULL", "memory full"},
    {RESULT_NO_USER, "RESULT_NO_USER", "no such user"},
    {RESULT_USER_EXISTS, "RESULT_USER_EXISTS", "user already exists"},
    {RESULT_TIMEOUT, "RESULT_TIMEOUT", "time out"},
    {RESULT_LIFT_FINGER, "RESULT_LIFT_FINGER", "lift the finger and capture again"},
};

// RESULT_OK is repeated here because a lookup searches one table only.
constexpr Named kDownloadResults[] = {
    {RESULT_OK, "RESULT_OK", "success"},
    {RESULT_BAD_FORMAT, "RESULT_BAD_FORMAT", "program format error"},
    {RESULT_BAD_CHECKSUM, "RESULT_BAD_CHECKSUM", "data check error"},
    {RESULT_TOO_LONG, "RESULT_TOO_LONG", "program too long"},
    {RESULT_BAD_ADDRESS, "RESULT_BAD_ADDRESS", "address format error"},
    {RESULT_BAD_PACKET_LENGTH, "RESULT_BAD_PACKET_LENGTH", "wrong packet length"},
    {RESULT_PROGRAM_FAILED, "RESULT_PROGRAM_FAILED", "programming failed"},
};

// Returns a row of a constant table, so the pointer stays valid, or null when the family does not
// list the code: 0x17 is found for Command but not for Download.
const Named* Find(uint8_t code, ResultFamily family) {
    if (family == ResultFamily::Command) {
        for (const Named& n : kCommandResults)
            if (n.code == code)
                return &n;
    } else {
        for (const Named& n : kDownloadResults)
            if (n.code == code)
                return &n;
    }
    return nullptr;
}

}  // namespace

// The result is never a null pointer, even for an unlisted code, so it can be printed unchecked.
const char* ResultName(uint8_t code, ResultFamily family) {
    const Named* n = Find(code, family);
    return n ? n->name : "";
}

const char* ResultMeaning(uint8_t code, ResultFamily family) {
    const Named* n = Find(code, family);
    return n ? n->meaning : "unknown error";
}

}  // namespace k4
