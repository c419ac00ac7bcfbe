// k4ctl where the shared folders hold something another user put there: it ends at once with
// the reason, and never blocks.
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>

#include "serial/port_lock.h"
#include "tests/ctl/ctl_fixture.h"
#include "tests/support/pty.h"

namespace k4::test {
namespace {

// A FIFO under the port's lock name: busy (75), the FIFO and its owner named, no hang.
TEST_F(CtlTest, AFifoInTheLockFolderRefusesThePortAtOnce) {
    Pty pty;
    TempDir lockDir{"k4lock"};
    const std::string fifo = lockDir.Path() + "/" + PortLockFileName(pty.path);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    setenv("K4_LOCK_DIR", lockDir.Path().c_str(), 1);
    const CtlRun run = Run({"--port", pty.path, "count"});
    unsetenv("K4_LOCK_DIR");
    EXPECT_EQ(run.exit, 75) << run.out << run.err;
    const passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    EXPECT_NE(run.err.find("the lock folder holds something that is not a lock: " + fifo +
                           ", owned by " + me->pw_name),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A virtual port folder that others may write to: COM<n> there is no port (69), and k4ctl says
// why and what to do; 'k4ctl ports' says so too and lists the other ports.
TEST_F(CtlTest, AVirtualPortFolderOthersMayWriteToIsNotUsed) {
    StartSim(41);
    ASSERT_EQ(Run({"--port", "COM41", "count"}).exit, 0);
    const std::filesystem::path own = dir / "k4tool";
    ASSERT_EQ(chmod(own.c_str(), 0777), 0);
    const std::string why = "virtual ports are not used: " + own.string() +
                            " may be written by others (mode 0777); if nobody else uses it, "
                            "chmod 700 " +
                            own.string();
    const CtlRun run = Run({"--port", "COM41", "count"});
    EXPECT_EQ(run.exit, 69) << run.out << run.err;
    EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
    const CtlRun ports = Run({"ports"});
    EXPECT_EQ(ports.exit, 0);
    EXPECT_EQ(ports.out.find("COM41"), std::string::npos) << ports.out;
    EXPECT_NE(ports.err.find(why), std::string::npos) << ports.err;
}

}  // namespace
}  // namespace k4::test
