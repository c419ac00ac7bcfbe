// The exit status of k4ctl, after sysexits.h where a code fits. One table gives the constants
// and the "Exit status:" part of --help: each row is the constant, its code and its meaning in
// the help (lines after the first are indented under it).
#pragma once

#include <string>

// clang-format off
#define K4_CTL_EXIT_STATUSES(X)                                                                   \
    X(EXIT_OK, 0, "success (on many ports: every port succeeded)")                                \
    X(EXIT_NO_MATCH, 1,                                                                           \
      "match: no user matches the finger (1:N), or it is not the user's (1:1)")                   \
    X(EXIT_SOME_FAILED, 2, "several ports failed, for different reasons (the summary names each)")\
    X(EXIT_USAGE, 64, "usage error")                                                              \
    X(EXIT_REFUSED, 65,                                                                           \
      "the module refused: its result code is named (RESULT_TIMEOUT: no finger came)")            \
    X(EXIT_NO_INPUT, 66, "an input file cannot be read, or is empty or too large to download")    \
    X(EXIT_PORT_MISSING, 69, "no such port or device")                                            \
    X(EXIT_CANT_CREATE, 73, "an output file cannot be written")                                   \
    X(EXIT_LINE_LOST, 74,                                                                         \
      "the line was lost (hang-up, adapter unplugged) or cannot be configured")                   \
    X(EXIT_PORT_BUSY, 75, "the port is busy (its holder is named)")                               \
    X(EXIT_NO_ANSWER, 76,                                                                         \
      "the module does not answer in time, or against the protocol (a download it\n"              \
      "reports complete before it had every packet, a data packet with wrong marks)")             \
    X(EXIT_NO_PERMISSION, 77, "no permission on the port (the group that may open it is named)")  \
    X(EXIT_VERIFY_FAILED, 79,                                                                     \
      "verify failed: the module's copy differs from the file (no reset is sent)")                \
    X(EXIT_NOT_VERIFIED, 80,                                                                      \
      "not verified: the module does not verify and --require-verify was given")      \
    X(EXIT_WRONG_VERSION, 81,                                                                     \
      "wrong version: the version text does not match --expect-version (both are said)")
// clang-format on

namespace k4::ctl {

enum ExitCode : int {
#define K4_CTL_EXIT_CONSTANT(name, code, meaning) name = code,
    K4_CTL_EXIT_STATUSES(K4_CTL_EXIT_CONSTANT)
#undef K4_CTL_EXIT_CONSTANT
};

// The table's rows as --help lists them: "  64  usage error\n", ...
std::string ExitStatusHelp();

}  // namespace k4::ctl
