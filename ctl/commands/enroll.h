// enroll: enrolls a user, saying when to place and lift the finger.
#pragma once

#include "ctl/results.h"
#include "ctl/session.h"

namespace k4::ctl {

struct EnrollOptions {
    unsigned id = 0;
    int role = 1;
    int mode = -1;  // ENROLL_MODE_...; -1: the mode the module's version text names
};

Expected<Result> RunEnroll(Session& s, const EnrollOptions& o);

}  // namespace k4::ctl
