// Why a call on a serial port failed, said one way throughout the serial layer (as
// QSerialPort's error() with its text, or libserialport's sp_return): a kind for the caller to
// decide on, the errno and the call behind it for the text, and for an open the device it tried
// and the program that holds it.
#pragma once

#include <optional>
#include <string>

#include "serial/port_holder.h"

namespace k4 {

enum class PortErrorKind {
    None,
    Missing,       // no such device
    Busy,          // held by another program
    NoPermission,  // the device refuses this user
    NotATerminal,  // the device is no terminal
    Config,        // opened, but the line settings were refused
    Timeout,       // the deadline passed first
    HungUp,        // the other side closed the line, or the adapter is gone
    Stopped,       // a stop was requested while the call waited
    Io,            // any other I/O error
};

struct PortError {
    PortErrorKind kind = PortErrorKind::None;
    int err = 0;                 // errno; 0 where no call set one (Timeout, Stopped, not open)
    const char* step = nullptr;  // the call that failed: "open()", "SetCommState()", "poll()" ...
    std::optional<PortHolder> holder;  // Busy: the program that holds the device, when seen
    std::string device;                // the device an open tried; "" for a call on a line
    std::optional<NotALock> notALock;  // Busy: what stands in the lock folder instead of a lock
    // NoPermission: the owner of the device opened, another account (neither ours nor root)
    std::string foreignOwner;

    explicit operator bool() const { return kind != PortErrorKind::None; }
};

// An error of a call on a line already open: no device, holder or lock folder to name.
inline PortError LineError(PortErrorKind kind, int err, const char* step) {
    PortError e;
    e.kind = kind;
    e.err = err;
    e.step = step;
    return e;
}

// Where a call failed: while the device was being opened, or on a line already open. The same
// errno may mean different things: ENXIO and ENODEV say the device is missing when it is opened
// and that it went away (a hang-up) when it was in use; EIO on an open line is a hang-up too.
enum class PortPhase { Opening, Line };

// The kind an errno stands for (None for 0).
PortErrorKind KindOfErrno(int err, PortPhase phase);

// The error errno stands for, as left by step.
PortError ErrnoError(int err, const char* step, PortPhase phase);

// A readable text, after "<device>: " when the error names one: "<step> failed: <the system's
// text for err>"; for the kinds that need no errno "<step> timed out", "<step> stopped: a stop
// was requested" and "<step>: the line hung up"; for Busy "in use by <program> (pid <pid>)",
// kUnknownHolderText when no holder was found (another user's process that /proc hides, one
// in another PID namespace, or any holder on Windows), or "the lock folder holds
// something that is not a lock: <path>, owned by <user>"; for a device of another account
// ForeignDeviceText; "no error" for None.
std::string PortErrorText(const PortError& error);

// "the lock folder holds something that is not a lock: <path>, owned by <user>".
std::string NotALockText(const NotALock& file);

// A busy port whose holder is not known. On Linux the search through /proc sees only this
// account's processes (unless run as root); Windows names no holder at all.
#ifdef _WIN32
inline constexpr const char* kUnknownHolderText = "another program has it open";
#else
inline constexpr const char* kUnknownHolderText = "in use by a program this account cannot see";
#endif

// "<device> belongs to another account (<user>), not to this account or root: not used".
std::string ForeignDeviceText(const std::string& device, const std::string& owner);

}  // namespace k4
