#include "protocol/enroll_step.h"

#include "protocol/frame.h"
#include "protocol/vocabulary.h"

namespace k4 {

uint8_t EnrollFirstCode(int mode) {
    return mode == ENROLL_MODE_2C2R ? CMD_ENROLL_SECOND : CMD_ENROLL_FIRST;
}

EnrollStep NextEnrollStep(int mode, uint8_t replyCode, uint8_t result) {
    using A = EnrollStep::Action;
    if (replyCode != CMD_ENROLL_FIRST && replyCode != CMD_ENROLL_SECOND &&
        replyCode != CMD_ENROLL_THIRD)
        return {A::Other, 0};
    if (result != RESULT_OK)
        return {A::Failed, 0};
    switch (replyCode) {
        case CMD_ENROLL_FIRST:
            // M of N and N captures with a command each ask again; 3C3R goes on to its second
            // capture; 1CNR and the three-capture modes hear from the module by themselves.
            if (mode == ENROLL_MODE_MOFN || mode == ENROLL_MODE_NCNR)
                return {A::Send, CMD_ENROLL_FIRST};
            if (mode == ENROLL_MODE_3C3R)
                return {A::Send, CMD_ENROLL_SECOND};
            return {A::Wait, 0};
        case CMD_ENROLL_SECOND:
            if (mode == ENROLL_MODE_2C2R || mode == ENROLL_MODE_3C3R)
                return {A::Send, CMD_ENROLL_THIRD};
            return {A::Wait, 0};
        default:
            return {A::Done, 0};
    }
}

}  // namespace k4
