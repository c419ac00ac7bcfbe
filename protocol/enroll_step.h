// What an enrollment does after each of its replies: the rule that drives it, by mode and reply
// alone. The window turns a step into its status texts, k4ctl into prompts and a result.
#pragma once

#include <cstdint>

namespace k4 {

// The first frame of an enrollment: CMD_ENROLL_SECOND in 2C2R, CMD_ENROLL_FIRST otherwise.
uint8_t EnrollFirstCode(int mode);

struct EnrollStep {
    enum class Action : uint8_t {
        Send,    // a capture succeeded; send the frame `code` (no parameters) for the next one
        Wait,    // a capture succeeded; the module sends the next reply by itself
        Done,    // the user is enrolled
        Failed,  // the module refused (P3 of the reply says why)
        Other,   // not a reply of an enrollment
    };
    Action action = Action::Other;
    uint8_t code = 0;  // the frame to send (Send)
};

// The step after reply `replyCode` with result `result` in enrollment mode `mode`.
EnrollStep NextEnrollStep(int mode, uint8_t replyCode, uint8_t result);

}  // namespace k4
