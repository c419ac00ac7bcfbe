// k4ctl where the shared folders hold something another user put there: it ends at once with
// the reason, and never blocks.
#include <pwd.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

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

// An account nobody has: files and links given to it stand for another user's (named
// "uid <n>"). Giving them away needs root.
constexpr uid_t kHer = 4242424;

// Outputs in a folder anyone may write to and that is sticky (/tmp), where another account put
// a link or a file first; the kernel's own protections are off on this machine. --trace,
// --report, image -o and features -o are refused by the rule, which is named (73), before the
// port is looked for (COM998 does not exist), so that no finger is asked for and no download
// made in vain; what her link points at and her file keep what they held. A FIFO as the trace
// or the report is refused at once (a plain open waits for a reader for ever).
TEST_F(CtlTest, OutputsThatAnotherAccountPlantedInASharedFolderAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a link to another account needs root";
    StartSim(41);
    TempDir shared{"k4shared"};
    ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
    const std::string victim = (dir / "victim").string();
    std::ofstream(victim) << "keep";
    const std::string link = shared.Path() + "/link.bmp", hers = shared.Path() + "/hers.bmp";
    const std::string fifo = shared.Path() + "/fifo";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), kHer, kHer), 0);
    std::ofstream(hers).flush();
    ASSERT_EQ(chown(hers.c_str(), kHer, kHer), 0);
    ASSERT_EQ(chmod(hers.c_str(), 0666), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkRule =
        link + " is a link of uid 4242424 in the shared folder " + shared.Path() + ": not followed";
    const std::string fileRule =
        hers + " belongs to uid 4242424 in the shared folder " + shared.Path() + ": not written";
    // Her link and her file under a report's name, and a FIFO.
    const std::string linkJson = shared.Path() + "/link.json",
                      hersXml = shared.Path() + "/hers.xml";
    const std::string fifoJson = shared.Path() + "/fifo.json";
    ASSERT_EQ(symlink(victim.c_str(), linkJson.c_str()), 0);
    ASSERT_EQ(lchown(linkJson.c_str(), kHer, kHer), 0);
    std::ofstream(hersXml).flush();
    ASSERT_EQ(chown(hersXml.c_str(), kHer, kHer), 0);
    ASSERT_EQ(chmod(hersXml.c_str(), 0666), 0);
    ASSERT_EQ(mkfifo(fifoJson.c_str(), 0600), 0);
    const std::string reportLinkRule = linkJson +
                                       " is a link of uid 4242424 in the shared folder " +
                                       shared.Path() + ": not followed";
    const std::string reportFileRule =
        hersXml + " belongs to uid 4242424 in the shared folder " + shared.Path() + ": not written";
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--trace", link, "--port", "COM998", "count"}, linkRule},
        {{"--trace", hers, "--port", "COM998", "count"}, fileRule},
        {{"--trace", fifo, "--port", "COM998", "count"}, "not a regular file"},
        {{"--report", linkJson, "--port", "COM998", "count"}, reportLinkRule},
        {{"--report", hersXml, "--port", "COM998", "count"}, reportFileRule},
        {{"--report", fifoJson, "--port", "COM998", "count"}, "not a regular file"},
        {{"--port", "COM998", "image", "-o", link}, linkRule},
        {{"--port", "COM998", "image", "-o", hers}, fileRule},
        {{"--port", "COM998", "features", "--id", "1", "-o", link}, linkRule},
        {{"--port", "COM998", "features", "--id", "1", "-o", hers}, fileRule},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        const CtlRun run = CtlProcess(dir, c.args).Wait(std::chrono::seconds(10));
        EXPECT_EQ(run.exit, 73) << run.out << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("COM998"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ReadText(victim), "keep");
        EXPECT_EQ(ReadText(hers), "");
        EXPECT_EQ(ReadText(hersXml), "");
    }
    // Where no other account is involved, the same outputs are written through a link.
    ASSERT_EQ(lchown(link.c_str(), geteuid(), getegid()), 0);
    const CtlRun own = Run({"--trace", link, "--port", "COM41", "count"});
    EXPECT_EQ(own.exit, 0) << own.err;
    EXPECT_NE(ReadText(victim).find(" COM41 > "), std::string::npos);
}

// --trace-dir in a shared sticky folder, where another account put a FIFO or a link of hers
// under the names the traces will have (the port and the run's start, to the second, are easy
// to foresee): the trace is refused by the same rule (73) without waiting, the operation's
// result stands, and what her link points at keeps what it held.
TEST_F(CtlTest, TracesInASharedFolderKeepTheRule) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a link to another account needs root";
    StartSim(41);
    const std::string victim = (dir / "victim").string();
    const struct {
        const char* what;
        bool fifo;
        std::string reason;  // in part
    } cases[] = {
        {"a FIFO", true, ".trace (not a regular file)"},
        {"her link", false, " is a link of uid 4242424 in the shared folder "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim) << "keep";
        TempDir shared{"k4shared"};
        ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
        // The names of the next few seconds' runs.
        const time_t now = std::time(nullptr);
        for (time_t t = now - 1; t <= now + 8; ++t) {
            tm utc{};
            gmtime_r(&t, &utc);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
            const std::string name = shared.Path() + "/COM41-" + stamp + ".trace";
            if (c.fifo) {
                ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
            } else {
                ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
                ASSERT_EQ(lchown(name.c_str(), kHer, kHer), 0);
            }
        }
        const CtlRun run =
            CtlProcess(dir, {"--port", "COM41", "--trace-dir", shared.Path(), "count"})
                .Wait(std::chrono::seconds(10));
        EXPECT_EQ(run.exit, 73) << run.out << run.err;
        EXPECT_NE(run.out.find("COM41: users: "), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("cannot write the trace " + shared.Path() + "/COM41-"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(ReadText(victim), "keep");
    }
}

// The simulator's pseudo-terminal given to another account, as one that took it over after the
// simulator crashed would have it: COM41's link is ours, the device is not. k4ctl refuses it,
// naming the owner (77), and 'k4ctl -v ports' leaves it out and says why.
TEST_F(CtlTest, AVirtualPortWhoseDeviceBelongsToAnotherAccountIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a device to another account needs root";
    const std::string device = StartSim(41).DevicePath();
    ASSERT_EQ(chown(device.c_str(), kHer, kHer), 0);
    const std::string why =
        " belongs to another account (uid 4242424), not to this account or root: not used";
    const CtlRun count = Run({"--port", "COM41", "count"});
    EXPECT_EQ(count.exit, 77) << count.out << count.err;
    EXPECT_NE(count.err.find("cannot open COM41 (" + device + "): " + device + why),
              std::string::npos)
        << count.err;
    const CtlRun direct = Run({"--port", device, "count"});
    EXPECT_EQ(direct.exit, 77) << direct.out << direct.err;
    const CtlRun ports = Run({"-v", "ports"});
    EXPECT_EQ(ports.exit, 0);
    EXPECT_EQ(ports.out.find("COM41"), std::string::npos) << ports.out;
    EXPECT_NE(ports.err.find("COM41 is left out: " + device + why), std::string::npos) << ports.err;
    EXPECT_EQ(Run({"ports"}).err.find("COM41"), std::string::npos);
    ASSERT_EQ(chown(device.c_str(), 0, 0), 0);
    EXPECT_EQ(Run({"--port", "COM41", "count"}).exit, 0);
}

}  // namespace
}  // namespace k4::test
