// The exit status of k4ctl, after sysexits.h where a code fits.
#pragma once

namespace k4::ctl {

enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_NO_MATCH = 1,        // match: the finger matched nobody (1:N) or not the user (1:1)
    EXIT_SOME_FAILED = 2,     // several ports failed, for different reasons
    EXIT_USAGE = 64,          // bad command line
    EXIT_REFUSED = 65,        // the module answered with a failing result code
    EXIT_NO_INPUT = 66,       // an input file cannot be read or is not fit to download
    EXIT_PORT_MISSING = 69,   // no such port or device
    EXIT_CANT_CREATE = 73,    // an output file cannot be written
    EXIT_LINE_LOST = 74,      // the line hung up or failed mid-command (adapter unplugged)
    EXIT_PORT_BUSY = 75,      // another program holds the port
    EXIT_NO_ANSWER = 76,      // the module did not answer in time, or answered against the rules
    EXIT_NO_PERMISSION = 77,  // the port refuses this user
    EXIT_VERIFY_FAILED = 79,  // the module's copy of a download differs from the file
    EXIT_NOT_VERIFIED = 80,   // --require-verify, and the module does not verify downloads
};

}  // namespace k4::ctl
