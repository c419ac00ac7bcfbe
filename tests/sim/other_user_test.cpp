// The simulator registering its port as one user while another user of the machine made the
// virtual port folder first. Throwaway accounts, acted as in child processes; skipped, saying
// why, where they cannot be made.
#include "tests/support/other_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "serial/system_port_map.h"
#include "sim/sim_on_pty.h"

namespace k4 {
namespace {

namespace fs = std::filesystem;
using test::Findings;
using test::RunAs;
using test::ThrowawayUser;

// Alice starts the simulator with XDG_RUNTIME_DIR unset. In a folder of her own, made for it,
// its port is registered and found; in one that Mallory made first, it is refused with the
// reason, and nothing is put in Mallory's folder.
TEST(SimOtherUser, RegistersOnlyInAPrivateFolderOfItsOwnAccount) {
    std::string why;
    const auto alice = ThrowawayUser::Make("a", &why);
    const auto mallory = alice ? ThrowawayUser::Make("m", &why) : nullptr;
    if (!alice || !mallory)
        GTEST_SKIP() << "two throwaway accounts are needed: " << why;
    const std::string folder = "/tmp/k4tool-" + std::to_string(alice->uid);
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{folder};
    fs::remove_all(folder);

    const uid_t aliceUid = alice->uid;
    auto start = [&] {
        return RunAs(*alice, [&] {
            unsetenv("XDG_RUNTIME_DIR");
            Findings f;
            SimPtyOptions options;
            SimOnPty sim(options);
            std::string error;
            if (!sim.Start(&error))
                return "not started: " + error;
            for (const std::string& dir : {folder, folder + "/ports"}) {
                struct stat st {};
                f.Check(lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode), dir + " missing");
                f.Check((st.st_mode & 07777) == 0700, dir + " is not private");
                f.Check(st.st_uid == aliceUid, dir + " is not hers");
            }
            f.Equal(SystemPortMap().DevicePath(sim.ComNumber()), sim.DevicePath(), "her port");
            sim.Stop();
            return f.Text();
        });
    };
    EXPECT_EQ(start(), "");

    fs::remove_all(folder);
    ASSERT_EQ(RunAs(*mallory,
                    [&] {
                        umask(0);
                        return mkdir(folder.c_str(), 0777) == 0 &&
                                       mkdir((folder + "/ports").c_str(), 0777) == 0
                                   ? std::string()
                                   : std::string("mkdir failed");
                    }),
              "");
    EXPECT_EQ(start(), "not started: virtual ports are not used: " + folder + " belongs to " +
                           mallory->name + ", not to this account (" + alice->name +
                           "); remove it (sudo rm -r " + folder +
                           ") or set XDG_RUNTIME_DIR to a folder of your own");
    EXPECT_TRUE(fs::is_empty(folder + "/ports"));
}

}  // namespace
}  // namespace k4
