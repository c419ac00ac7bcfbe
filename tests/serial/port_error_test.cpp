// The serial layer's one error vocabulary: which kind an errno stands for, where the call
// failed, and the readable text of an error.
#include "serial/port_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace k4::test {
namespace {

// The phase settles what an errno alone leaves open: EBUSY is Busy while opening but Io on an open
// line, and ENOTTY is NotATerminal while opening but Io afterwards. Each row goes through
// KindOfErrno and then ErrnoError, so the bare mapping and the error built from it cannot drift
// apart.
TEST(KindOfErrno, MapsEachErrnoToItsKindWhereTheCallFailed) {
    using enum PortErrorKind;
    const struct {
        int err;
        PortPhase phase;
        PortErrorKind kind;
    } cases[] = {
        {0, PortPhase::Opening, None},
        {0, PortPhase::Line, None},
        {ENOENT, PortPhase::Opening, Missing},
        {ENOTDIR, PortPhase::Opening, Missing},
        {ENODEV, PortPhase::Opening, Missing},
        {ENXIO, PortPhase::Opening, Missing},
        {EBUSY, PortPhase::Opening, Busy},
        {EWOULDBLOCK, PortPhase::Opening, Busy},
        {EACCES, PortPhase::Opening, NoPermission},
        {EPERM, PortPhase::Opening, NoPermission},
        {EROFS, PortPhase::Opening, NoPermission},
        {ENOTTY, PortPhase::Opening, NotATerminal},
        {EIO, PortPhase::Opening, Io},
        {EINVAL, PortPhase::Opening, Io},
        {EMFILE, PortPhase::Opening, Io},
        // On an open line the device going away is a hang-up, not a missing device.
        {EIO, PortPhase::Line, HungUp},
        {ENXIO, PortPhase::Line, HungUp},
        {ENODEV, PortPhase::Line, HungUp},
        {EINVAL, PortPhase::Line, Io},
        {EBADF, PortPhase::Line, Io},
        {EBUSY, PortPhase::Line, Io},
        {ENOTTY, PortPhase::Line, Io},
        {ETIMEDOUT, PortPhase::Line, Io},
    };
    for (const auto& c : cases) {
        // The checks below don't stop the loop, so several rows can fail in one run; the trace
        // tells which row each failure came from.
        SCOPED_TRACE(testing::Message()
                     << "errno " << c.err << " phase " << static_cast<int>(c.phase));
        EXPECT_EQ(KindOfErrno(c.err, c.phase), c.kind);
        const PortError e = ErrnoError(c.err, "open()", c.phase);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.err, c.err);
        // The step is a C string, so its characters are compared; EXPECT_EQ would compare the two
        // pointers.
        EXPECT_STREQ(e.step, "open()");
        // An error converts to true when something failed. With errno 0 it is false, although the
        // step is still set to "open()".
        EXPECT_EQ(static_cast<bool>(e), c.kind != None);
    }
}

TEST(PortErrorText, SaysTheCallTheSystemsTextAndTheDevice) {
    using enum PortErrorKind;
    // The rows fill PortError by position: kind, errno, step, holder, device, the thing that is
    // not a lock, owner. A change to the order of its fields must be carried through here. The
    // later slots change the wording: NoPermission with EACCES reads "Permission denied", but with
    // the owner "mallory" it names that account instead. A null step reads "the port", and a
    // holder with an empty name reads "another program".
    const struct {
        PortError error;
        const char* text;
    } cases[] = {
        {{}, "no error"},
        {{Missing, ENOENT, "open()", {}, "/dev/ttyUSB9", {}, {}},
         "/dev/ttyUSB9: open() failed: No such file or directory"},
        {{NoPermission, EACCES, "open()", {}, "/dev/ttyS0", {}, {}},
         "/dev/ttyS0: open() failed: Permission denied"},
        {{NotATerminal, ENOTTY, "ioctl(TCGETS2)", {}, "/dev/null", {}, {}},
         "/dev/null: ioctl(TCGETS2) failed: Inappropriate ioctl for device"},
        {{Config, EINVAL, "SetCommState()", {}, "/dev/pts/3", {}, {}},
         "/dev/pts/3: SetCommState() failed: Invalid argument"},
        {{Io, EBADF, "write()", {}, {}, {}, {}}, "write() failed: Bad file descriptor"},
        {{Io, EIO, nullptr, {}, {}, {}, {}}, "the port failed: Input/output error"},
        {{Timeout, 0, "poll()", {}, {}, {}, {}}, "poll() timed out"},
        {{Stopped, 0, "write()", {}, {}, {}, {}}, "write() stopped: a stop was requested"},
        {{HungUp, EIO, "read()", {}, {}, {}, {}}, "read(): the line hung up"},
        {{Busy, EBUSY, "/proc", PortHolder{612, "ModemManager"}, "/dev/ttyUSB0", {}, {}},
         "/dev/ttyUSB0: in use by ModemManager (pid 612)"},
        {{Busy, EBUSY, "lock file", PortHolder{77, ""}, "/dev/ttyUSB0", {}, {}},
         "/dev/ttyUSB0: in use by another program (pid 77)"},
        {{Busy, EBUSY, "flock()", {}, "/dev/ttyUSB0", {}, {}},
         "/dev/ttyUSB0: in use by a program this account cannot see"},
        {{Busy,
          EBUSY,
          "lock file",
          {},
          "/dev/ttyUSB0",
          NotALock{"/run/lock/LCK..ttyUSB0", "eve"},
          {}},
         "/dev/ttyUSB0: the lock folder holds something that is not a lock: "
         "/run/lock/LCK..ttyUSB0, owned by eve"},
        {{NoPermission, EACCES, "fstat()", {}, "/dev/pts/5", {}, "mallory"},
         "/dev/pts/5 belongs to another account (mallory), not to this account or root: not "
         "used"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortErrorText(c.error), c.text);
        // Truth follows the kind, not the errno: the Timeout and Stopped rows carry errno 0 and
        // must still count as errors.
        EXPECT_EQ(static_cast<bool>(c.error), c.error.kind != None) << c.text;
    }
}

}  // namespace
}  // namespace k4::test
