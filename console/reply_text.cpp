/*
 * Maps the result byte of a failing reply to the status line shown for it, with one switch for
 * enrollment and one for downloads. Neither function keeps state, and a code without a case of its
 * own ends in the unknown-error text, so a caller gets printable text for any byte.
 */
#include "console/reply_text.h"

#include "protocol/frame.h"

namespace k4 {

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
            // When liftFingerKnown is false the break leads to the return after the switch, the
            // same text an unlisted code gets.
            if (liftFingerKnown)
                return "\r\n ERR: Lift finger,Recapture!";
            break;
        default:
            break;
    }
    return "\r\nERR:Unknown error!";
}

// Returns string literals, so the pointer stays valid and the caller must not free it.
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

}  // namespace k4
