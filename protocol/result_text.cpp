/*
 * Turns the result code of a reply into words, in two separate ways. Two switches give whole
 * status lines, line breaks included, for failing enrollment and download replies. Two tables, one
 * for each family of codes, give a symbolic name and a plain meaning through one common search. A
 * code that is not listed ends in a fallback string, so callers never get a null pointer.
 */
#include "protocol/result_text.h"

#include "protocol/frame.h"

namespace k4 {

// RESULT_OK has no case here, so call this for failures only: a success would read as an unknown
// error.
std::string EnrollErrorText(uint8_t p3, bool liftFingerKnown) {
    switch (p3) {
        case RESULT_FAILED:
            return "\r\n ERR: Operate failed!";
        case RESULT_MEMORY_FULL:
            return "\r\n ERR: Memory full!";
        case RESULT_NO_USER:
            return "\r\n ERR: No such user!";
        case RESULT_USER_EXISTS:
            return "\r\n ERR: User already exist!";
        case RESULT_TIMEOUT:
            return "\r\n ERR: Time out!";
        case RESULT_LIFT_FINGER:
            if (liftFingerKnown)
                return "\r\n ERR: Lift finger,Recapture!";
            // Falls out to the unknown-error line below, as a code without a case does.
            break;
        default:
            break;
    }
    return "\r\nERR:Unknown error!";
}

// These texts carry a line break at both ends, the enrollment lines only one in front.
const char* DownloadErrorText(uint8_t code) {
    switch (code) {
        case RESULT_BAD_FORMAT:
            return "\r\n 程序格式错误 \r\n";
        case RESULT_BAD_CHECKSUM:
            return "\r\n 数据校验出错 \r\n";
        case RESULT_TOO_LONG:
            return "\r\n 程序长度超长 \r\n";
        case RESULT_BAD_ADDRESS:
            return "\r\n 地址格式错误 \r\n";
        case RESULT_BAD_PACKET_LENGTH:
            return "\r\n 数据包长度不对 \r\n";
        case RESULT_PROGRAM_FAILED:
            return "\r\n 编程出错 \r\n";
        default:
            return "\r\n 未知错误 \r\n";
    }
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

constexpr Named kDownloadResults[] = {
    {RESULT_OK, "RESULT_OK", "success"},
    {RESULT_BAD_FORMAT, "RESULT_BAD_FORMAT", "program format error"},
    {RESULT_BAD_CHECKSUM, "RESULT_BAD_CHECKSUM", "data check error"},
    {RESULT_TOO_LONG, "RESULT_TOO_LONG", "program too long"},
    {RESULT_BAD_ADDRESS, "RESULT_BAD_ADDRESS", "address format error"},
    {RESULT_BAD_PACKET_LENGTH, "RESULT_BAD_PACKET_LENGTH", "wrong packet length"},
    {RESULT_PROGRAM_FAILED, "RESULT_PROGRAM_FAILED", "programming failed"},
};

// Searches only the table of the given family: a code missing there gives null even if the other
// table has it. The result points into a constant table and stays valid for the whole run.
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

const char* ResultName(uint8_t code, ResultFamily family) {
    const Named* n = Find(code, family);
    return n ? n->name : "";
}

const char* ResultMeaning(uint8_t code, ResultFamily family) {
    const Named* n = Find(code, family);
    return n ? n->meaning : "unknown error";
}

}  // namespace k4
