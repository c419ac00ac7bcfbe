// Another user on the same machine: the virtual port folder in /tmp that she made first, links
// of hers, and a holder of the device that this account cannot see. Each test makes throwaway
// accounts and acts as them in child processes; it is skipped, saying why, where that is not
// possible.
#include "tests/support/other_user.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "console/link_control.h"
#include "serial/internal/port_handle.h"
#include "serial/port_error.h"
#include "serial/system_port_map.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/temp_dir.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;

// Alice runs the tool; Mallory, another user of the machine, would like to steer it.
class OtherUserTest : public ::testing::Test {
  protected:
    std::unique_ptr<ThrowawayUser> alice, mallory;
    std::string alicesFolder;  // /tmp/k4tool-<alice's uid>

    void SetUp() override {
        if (std::string why; !MakeTwoUsers(alice, mallory, &why))
            GTEST_SKIP() << "two throwaway accounts are needed: " << why;
        alicesFolder = "/tmp/k4tool-" + std::to_string(alice->uid);
        std::error_code ec;
        fs::remove_all(alicesFolder, ec);
    }
    void TearDown() override {
        std::error_code ec;
        if (!alicesFolder.empty())
            fs::remove_all(alicesFolder, ec);
        if (mallory)
            fs::remove_all("/tmp/k4mallory-" + mallory->name, ec);
    }
};

// Mallory prepares Alice's virtual port folder before Alice's tools run (in /tmp, or in a
// shared runtime folder): her pseudo-terminal must never become one of Alice's ports, and
// Alice is told why she has no virtual ports and what to do. Links of someone else in Alice's
// own folder do not count either; Alice's own link there does.
TEST_F(OtherUserTest, AVirtualPortFolderOrLinkOfAnotherUserIsNotUsed) {
    Pty hers, mine;
    ASSERT_EQ(chmod(hers.path.c_str(), 0666), 0);
    TempDir shared{"k4shared"};
    ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
    const std::string theirFolder = shared.Path() + "/k4tool";
    const std::string malloryName = mallory->name;
    const std::string hersPath = hers.path;
    const std::string minePath = mine.path;
    auto asMallory = [&](const std::function<void()>& steps) {
        ASSERT_EQ(RunAs(*mallory,
                        [&] {
                            umask(0);
                            steps();
                            return std::string();
                        }),
                  "");
    };
    auto plant = [&](const std::string& folder) {
        mkdir(folder.c_str(), 0777);
        mkdir((folder + "/ports").c_str(), 0777);
        if (symlink(hersPath.c_str(), (folder + "/ports/COM3").c_str()) != 0)
            _exit(1);
    };
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string runtimeDir;  // XDG_RUNTIME_DIR of Alice, "" for none
        std::string notice;      // what Alice is told, in part
    } cases[] = {
        {"her folder in /tmp, open to all", [&] { asMallory([&] { plant(alicesFolder); }); }, "",
         alicesFolder + " belongs to " + malloryName + ", not to this account"},
        {"a link to her folder in /tmp",
         [&] {
             asMallory([&] {
                 plant("/tmp/k4mallory-" + malloryName);
                 if (symlink(("/tmp/k4mallory-" + malloryName).c_str(), alicesFolder.c_str()))
                     _exit(1);
             });
         },
         "", alicesFolder + " is a symbolic link, not a folder"},
        {"Alice's folder, but open to all",
         [&] {
             ASSERT_EQ(mkdir(alicesFolder.c_str(), 0777), 0);
             ASSERT_EQ(chmod(alicesFolder.c_str(), 0777), 0);
             ASSERT_EQ(chown(alicesFolder.c_str(), alice->uid, alice->gid), 0);
             asMallory([&] {
                 mkdir((alicesFolder + "/ports").c_str(), 0777);
                 if (symlink(hersPath.c_str(), (alicesFolder + "/ports/COM3").c_str()))
                     _exit(1);
             });
         },
         "", alicesFolder + " may be written by others (mode 0777)"},
        {"her folder in a shared runtime folder", [&] { asMallory([&] { plant(theirFolder); }); },
         shared.Path(), theirFolder + " belongs to " + malloryName + ", not to this account"},
        {"her link in Alice's own folder",
         [&] {
             for (const std::string& dir : {alicesFolder, alicesFolder + "/ports"}) {
                 ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
                 ASSERT_EQ(chown(dir.c_str(), alice->uid, alice->gid), 0);
             }
             const std::string link = alicesFolder + "/ports/COM3";
             ASSERT_EQ(symlink(hersPath.c_str(), link.c_str()), 0);
             ASSERT_EQ(lchown(link.c_str(), mallory->uid, mallory->gid), 0);
             const std::string own = alicesFolder + "/ports/COM4";
             ASSERT_EQ(symlink(minePath.c_str(), own.c_str()), 0);
             ASSERT_EQ(lchown(own.c_str(), alice->uid, alice->gid), 0);
         },
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(alicesFolder, ec);
        fs::remove_all(theirFolder, ec);
        c.prepare();
        if (HasFatalFailure())
            return;
        const std::string runtimeDir = c.runtimeDir;
        const std::string notice = c.notice;
        const std::string report = RunAs(*alice, [&] {
            if (runtimeDir.empty())
                unsetenv("XDG_RUNTIME_DIR");
            else
                setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            Findings f;
            const SystemPortMap map;
            for (const PortEntry& e : map.Ports())
                f.Check(e.devicePath != fs::canonical(hersPath).string(),
                        "her terminal is listed as COM" + std::to_string(e.comNumber));
            f.Equal(map.DevicePath(3), std::string(), "COM3");
            if (notice.empty()) {
                f.Equal(map.Notice(), std::string(), "notice");
                f.Equal(map.DevicePath(4), fs::canonical(minePath).string(), "her own COM4");
            } else {
                f.Check(map.Notice().find("virtual ports are not used: " + notice) == 0,
                        "notice: " + map.Notice());
                f.Check(map.Notice().find("; ") != std::string::npos, "no advice: " + map.Notice());
            }
            return f.Text();
        });
        EXPECT_EQ(report, "");
    }
}

// A simulator of Alice's ended without removing its COM3 link, and Mallory has since taken the
// pseudo-terminal it named (and opened it to all): the link is Alice's, the device is not. The
// port list leaves it out and says why; an open of the device itself, by any name, is refused
// by what the open found (fstat) and names her. A device of Alice's or of root is used.
TEST_F(OtherUserTest, AVirtualPortWhoseDeviceAnotherAccountHasIsRefused) {
    Pty hers, mine, roots;
    ASSERT_EQ(chown(hers.path.c_str(), mallory->uid, mallory->gid), 0);
    ASSERT_EQ(chown(mine.path.c_str(), alice->uid, alice->gid), 0);
    for (const Pty* p : {&hers, &mine, &roots}) ASSERT_EQ(chmod(p->path.c_str(), 0666), 0);
    for (const std::string& dir : {alicesFolder, alicesFolder + "/ports"}) {
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chown(dir.c_str(), alice->uid, alice->gid), 0);
    }
    const struct {
        unsigned com;
        const Pty* pty;
    } links[] = {{3, &hers}, {4, &mine}, {5, &roots}};
    for (const auto& l : links) {
        const std::string link = alicesFolder + "/ports/COM" + std::to_string(l.com);
        ASSERT_EQ(symlink(l.pty->path.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), alice->uid, alice->gid), 0);
    }
    const std::string hersPath = fs::canonical(hers.path).string();
    const std::string minePath = fs::canonical(mine.path).string();
    const std::string rootsPath = fs::canonical(roots.path).string();
    const std::string why = hersPath + " belongs to another account (" + mallory->name +
                            "), not to this account or root: not used";
    const std::string report = RunAs(*alice, [&] {
        unsetenv("XDG_RUNTIME_DIR");
        Findings f;
        const SystemPortMap map;
        std::string listed;
        for (const PortEntry& e : map.Ports())
            if (!e.linkPath.empty())
                listed += "COM" + std::to_string(e.comNumber) + " ";
        f.Equal(listed, std::string("COM4 COM5 "), "virtual ports listed");
        const std::vector<std::string> leftOut = map.LeftOut();
        f.Check(leftOut == std::vector<std::string>{"COM3 is left out: " + why},
                "left out: " + (leftOut.empty() ? std::string("nothing") : leftOut.front()));
        PortError e;
        f.Check(PortHandle::OpenExclusive(hersPath, &e) == nullptr, "her device opened");
        f.Check(e.kind == PortErrorKind::NoPermission, "kind: " + PortErrorText(e));
        f.Equal(e.foreignOwner, mallory->name, "owner named");
        f.Equal(PortErrorText(e), why, "text");
        f.Equal(OpenFailureStatus(3, e), "\r\nCOM3 (" + hersPath + "): " + why + ".", "status log");
        for (const std::string& ok : {minePath, rootsPath}) {
            PortError none;
            f.Check(PortHandle::OpenExclusive(ok, &none) != nullptr,
                    ok + " refused: " + PortErrorText(none));
        }
        return f.Text();
    });
    EXPECT_EQ(report, "");
}

// A device held where this account cannot look (root's ModemManager, or any process that
// /proc hides from her): the open is refused and says so, instead of a bare "in use".
TEST_F(OtherUserTest, AHolderThisAccountCannotSeeIsSaidToBeUnseen) {
    Pty pty;
    ASSERT_EQ(chmod(pty.path.c_str(), 0666), 0);
    TempDir lockDir{"k4lock"};
    ASSERT_EQ(chmod(lockDir.Path().c_str(), 01777), 0);
    setenv("K4_LOCK_DIR", lockDir.Path().c_str(), 1);
    const struct {
        const char* how;
        bool exclusive;  // the terminal's exclusive mode; otherwise an advisory lock
    } holds[] = {{"TIOCEXCL", true}, {"flock", false}};
    for (const auto& h : holds) {
        SCOPED_TRACE(h.how);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        if (holder == 0) {
            const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
            const bool held = fd >= 0 && (h.exclusive ? ioctl(fd, TIOCEXCL) == 0
                                                      : flock(fd, LOCK_EX | LOCK_NB) == 0);
            (void)!write(ready[1], held ? "1" : "0", 1);
            for (;;) pause();
        }
        close(ready[1]);
        char held = '0';
        ASSERT_EQ(read(ready[0], &held, 1), 1);
        close(ready[0]);
        ASSERT_EQ(held, '1');
        const std::string path = pty.path;
        const std::string report = RunAs(*alice, [&] {
            Findings f;
            PortError e;
            f.Check(PortHandle::OpenExclusive(path, &e) == nullptr, "the port opened");
            f.Check(e.kind == PortErrorKind::Busy, "not busy: " + PortErrorText(e));
            f.Equal(PortErrorText(e), path + ": in use by a program this account cannot see",
                    "text");
            f.Equal(OpenFailureStatus(7, e),
                    "\r\nCOM7 (" + path + ") is in use by a program this account cannot see.",
                    "status log");
            return f.Text();
        });
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        EXPECT_EQ(report, "");
    }
    unsetenv("K4_LOCK_DIR");
}

}  // namespace
}  // namespace k4::test
