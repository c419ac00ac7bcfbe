// Output files where another account may have been first: a folder anyone may write to and that
// is sticky (/tmp), with the kernel's own protections (fs.protected_symlinks,
// fs.protected_regular) off or on. Alice writes; Mallory, another account, planted links and
// files there. Each test makes throwaway accounts and acts as them in child processes; it is
// skipped, saying why, where that is not possible.
#include "image/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SharedFolderTest : public ::testing::Test {
  protected:
    std::unique_ptr<ThrowawayUser> alice, mallory;
    std::unique_ptr<TempDir> shared, home, hers;  // /tmp-like, Alice's own, Mallory's (0755)

    void SetUp() override {
        if (std::string why; !MakeTwoUsers(alice, mallory, &why))
            GTEST_SKIP() << "two throwaway accounts are needed: " << why;
        shared = std::make_unique<TempDir>("k4shared");
        home = std::make_unique<TempDir>("k4home");
        hers = std::make_unique<TempDir>("k4hers");
        ASSERT_EQ(chmod(shared->Path().c_str(), 01777), 0);
        ASSERT_EQ(chown(home->Path().c_str(), alice->uid, alice->gid), 0);
        ASSERT_EQ(chown(hers->Path().c_str(), mallory->uid, mallory->gid), 0);
        ASSERT_EQ(chmod(hers->Path().c_str(), 0755), 0);
    }
    // A file or link at path, made by root and given to uid.
    static void Own(const std::string& path, uid_t uid) {
        ASSERT_EQ(lchown(path.c_str(), uid, -1), 0);
    }
    void Link(const std::string& target, const std::string& path, uid_t uid) {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        Own(path, uid);
    }
    void File(const std::string& path, const std::string& text, uid_t uid, mode_t mode) {
        std::ofstream(path) << text;
        Own(path, uid);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
};

// What Mallory plants in the shared folder is neither followed nor written, by the name of the
// rule that refused it; Alice's .bashrc and Mallory's file keep what they held. Links of Alice
// or of the folder's owner are followed there, and anyone's links elsewhere.
TEST_F(SharedFolderTest, AnotherAccountsLinkOrFileInASharedStickyFolderIsNotWritten) {
    const std::string s = shared->Path(), h = home->Path();
    const std::string bashrc = h + "/.bashrc";
    const uid_t root = 0;
    const struct {
        const char* what;
        std::function<void()> plant;
        std::string path;     // what Alice writes
        std::string refusal;  // the reason, in part; "" when it is written
        std::string written;  // the file that then holds the bytes
    } cases[] = {
        {"her link to Alice's .bashrc", [&] { Link(bashrc, s + "/out.bmp", mallory->uid); },
         s + "/out.bmp",
         s + "/out.bmp is a link of " + mallory->name + " in the shared folder " + s +
             ": not followed",
         ""},
        {"her link to a file Alice has not yet",
         [&] { Link(h + "/new.bmp", s + "/out.bmp", mallory->uid); }, s + "/out.bmp",
         "is a link of " + mallory->name, ""},
        {"her link in the middle of the path", [&] { Link(h, s + "/pictures", mallory->uid); },
         s + "/pictures/out.bmp", s + "/pictures is a link of " + mallory->name, ""},
        {"her file open to all", [&] { File(s + "/out.bmp", "", mallory->uid, 0666); },
         s + "/out.bmp",
         s + "/out.bmp belongs to " + mallory->name + " in the shared folder " + s +
             ": not written",
         ""},
        {"her link to her own file open to all",
         [&] {
             File(hers->Path() + "/catch", "", mallory->uid, 0666);
             Link(hers->Path() + "/catch", s + "/out.bmp", mallory->uid);
         },
         s + "/out.bmp", "is a link of " + mallory->name, ""},
        {"Alice's own link to her .bashrc", [&] { Link(bashrc, s + "/out.bmp", alice->uid); },
         s + "/out.bmp", "", bashrc},
        {"the folder owner's link", [&] { Link(bashrc, s + "/out.bmp", root); }, s + "/out.bmp", "",
         bashrc},
        {"Alice's own file there", [&] { File(s + "/out.bmp", "old", alice->uid, 0644); },
         s + "/out.bmp", "", s + "/out.bmp"},
        {"a new file there", [] {}, s + "/out.bmp", "", s + "/out.bmp"},
        {"her link in her own folder, not shared",
         [&] { Link(bashrc, hers->Path() + "/out.bmp", mallory->uid); }, hers->Path() + "/out.bmp",
         "", bashrc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(s)) fs::remove_all(e.path(), ec);
        fs::remove(h + "/new.bmp", ec);
        fs::remove(hers->Path() + "/out.bmp", ec);
        File(bashrc, "alias ls=ls\n", alice->uid, 0644);
        c.plant();
        if (HasFatalFailure())
            return;
        const std::string path = c.path, refusal = c.refusal;
        const std::string report = RunAs(*alice, [&] {
            Findings f;
            const uint8_t bytes[] = {'B', 'M', 1, 2, 3};
            std::string reason;
            const FileWriteResult result = WriteFileReplacing(path, bytes, sizeof bytes, reason);
            std::string traceReason;
            bool refused = false;
            const int fd = OpenOutputFile(path, traceReason, &refused);
            if (fd >= 0)
                close(fd);
            if (refusal.empty()) {
                f.Check(result == FileWriteResult::Written, "not written: " + reason);
                f.Check(fd >= 0 && !refused, "not opened: " + traceReason);
            } else {
                f.Check(result == FileWriteResult::Refused, "not refused: " + reason);
                f.Check(reason.find(refusal) != std::string::npos, "reason: " + reason);
                f.Check(fd < 0 && refused, "opened for a trace");
                f.Equal(traceReason, reason, "the trace's reason");
                f.Equal(SharedFolderRefusal(path), reason, "the rule alone");
            }
            return f.Text();
        });
        EXPECT_EQ(report, "");
        EXPECT_EQ(Contents(bashrc), c.written == bashrc ? "BM\1\2\3" : "alias ls=ls\n");
        if (!c.written.empty()) {
            EXPECT_EQ(Contents(c.written), "BM\1\2\3");
        }
        EXPECT_FALSE(fs::exists(h + "/new.bmp"));
        if (fs::exists(hers->Path() + "/catch")) {
            EXPECT_EQ(Contents(hers->Path() + "/catch"), "");
        }
        if (c.refusal.find("belongs to") != std::string::npos) {
            EXPECT_EQ(Contents(s + "/out.bmp"), "");
        }
    }
}

// An output is opened without waiting and must be a regular file: a FIFO nobody reads (which
// hangs a plain open), a device, a folder are refused at once, and none of them by the rule.
TEST(OutputFileTest, OnlyARegularFileIsOpenedAndNothingWaits) {
    TempDir dir{"k4out"};
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string link = dir.Path() + "/to-fifo";
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo, "not a regular file"},
        {link, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir.Path(), "Is a directory"},
        {dir.Path() + "/missing/out.bmp", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        bool refused = true;
        EXPECT_EQ(OpenOutputFile(c.path, reason, &refused), -1);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_FALSE(refused);
    }
    std::string reason;
    const int fd = OpenOutputFile(dir.Path() + "/sub/../trace.txt", reason);
    EXPECT_EQ(fd, -1);  // "sub" is not there: the path is not taken lexically
    ASSERT_EQ(mkdir((dir.Path() + "/sub").c_str(), 0700), 0);
    const int made = OpenOutputFile(dir.Path() + "/sub/../trace.txt", reason);
    EXPECT_GE(made, 0) << reason;
    close(made);
    EXPECT_TRUE(fs::is_regular_file(dir.Path() + "/trace.txt"));
}

}  // namespace
}  // namespace k4::test
