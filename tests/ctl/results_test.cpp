// No failure reported as success: modules written by hand that refuse, end a download early or
// cannot verify, and files that are no fit to download, each against the status and the words
// k4ctl ends with.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download/bin_image.h"
#include "protocol/command_frames.h"
#include "tests/ctl/ctl_fixture.h"
#include "tests/ctl/scripted_module.h"
#include "tests/support/fake_host.h"

namespace k4::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A 250-byte program: three packets once padded.
const Bytes kFile = Pattern(250, 11);

Bytes Padded(const Bytes& file) {
    Bytes padded = file;
    padded.resize(PaddedBinLength(static_cast<uint32_t>(file.size())), 0xFF);
    return padded;
}

Bytes DigestReply(const Bytes& file) {
    const Bytes padded = Padded(file);
    const BinDigestBytes d = BinDigest(padded.data(), padded.size());
    return WithPacket(Reply(CMD_VERIFY_DOWNLOAD, 0, 8, 0), Bytes(d.begin(), d.end()));
}

// The packets of the file, each asked for in turn, up to the module's complete mark.
std::vector<Turn> Transfer(size_t packets) {
    std::vector<Turn> turns = {{8, Reply(CMD_DOWNLOAD_START, 0, 0, 0)}};
    for (size_t n = 1; n < packets; ++n)
        turns.push_back({121, Reply(CMD_DOWNLOAD_START, 0, static_cast<int>(n), 0)});
    turns.push_back({121, Reply(CMD_DOWNLOAD_START, COMPLETE_MARK, 0, 0)});
    return turns;
}

std::vector<Turn> Then(std::vector<Turn> turns, std::initializer_list<Turn> more) {
    turns.insert(turns.end(), more);
    return turns;
}

class ResultsTest : public CtlTest {};

struct Case {
    const char* name;
    std::vector<std::string> args;  // @FILE: the 250-byte file, @EMPTY: an empty one, @OUT
    std::vector<Turn> module;
    int exit;
    const char* message;     // in the JSON error's message (or a warning's, on success)
    int result = -1;         // the error's result code, when the module refused
    Bytes afterScript = {};  // what k4ctl may write once the script has ended
    Bytes wroteFirst = {};   // what k4ctl's writes begin with, when it matters
};

TEST_F(ResultsTest, RefusalsAndShortTransfersAreFailures) {
    const std::vector<Case> cases = {
        {"count refused",
         {"count"},
         {{8, Reply(CMD_USER_COUNT, 0, 0, 0x12)}},
         65,
         "user count: the module refused",
         0x12},
        {"info refused",
         {"info"},
         {{8, Reply(CMD_USER_COUNT, 0, 0, RESULT_FAILED)}},
         65,
         "user count: the module refused",
         RESULT_FAILED},
        {"a user's features, no such user",
         {"features", "--id", "5", "-o", "@OUT"},
         {{8, Reply(CMD_READ_USER_FEATURE, 0, 5, RESULT_NO_USER)}},
         65,
         "no such user (result 0x05, RESULT_NO_USER)",
         RESULT_NO_USER},
        {"a user's features, another refusal",
         {"features", "--id", "5", "-o", "@OUT"},
         {{8, Reply(CMD_READ_USER_FEATURE, 0, 5, 0x12)}},
         65,
         "feature data of user 5: the module refused",
         0x12},
        {"a user's features, none sent",
         {"features", "--id", "5", "-o", "@OUT"},
         {{8, Reply(CMD_READ_USER_FEATURE, 0, 5, RESULT_OK)}},
         76,
         "no feature data"},
        {"download reported complete after one packet",
         {"download", "@FILE"},
         {{8, Reply(CMD_DOWNLOAD_START, 0, 0, 0)},
          {121, Reply(CMD_DOWNLOAD_START, COMPLETE_MARK, 0, 0)}},
         76,
         "module reported complete after 1 of 3 packets"},
        {"download with packet 0 served twice and packet 2 never",
         {"download", "@FILE"},
         {{8, Reply(CMD_DOWNLOAD_START, 0, 0, 0)},
          {121, Reply(CMD_DOWNLOAD_START, 0, 1, 0)},
          {121, Reply(CMD_DOWNLOAD_START, 0, 0, 0)},
          {121, Reply(CMD_DOWNLOAD_START, COMPLETE_MARK, 0, 0)}},
         76,
         "module reported complete after 2 of 3 packets"},
        {"download, the module does not verify",
         {"download", "@FILE"},
         Then(Transfer(3), {{8, Reply(CMD_VERIFY_DOWNLOAD, 0, 0, RESULT_FAILED)},
                            {8, Reply(CMD_MODULE_RESET, 0, 0, 0)}}),
         0,
         "not verified: the module does not verify downloads"},
        {"download, the module does not verify, --require-verify",
         {"download", "@FILE", "--require-verify"},
         Then(Transfer(3), {{8, Reply(CMD_VERIFY_DOWNLOAD, 0, 0, RESULT_FAILED)}}),
         80,
         "not verified: the module does not verify downloads"},
        {"empty file, --allow-empty",
         {"download", "@EMPTY", "--allow-empty"},
         Then(Transfer(1), {{8, DigestReply({})}, {8, Reply(CMD_MODULE_RESET, 0, 0, 0)}}),
         0,
         "",
         -1,
         {},
         // The start frame of 120 bytes, then one packet of 0xFF.
         [] {
             Bytes b = {0xF5, 0x57, 0x00, 0x00, 0x00, 0x78, 0x2F, 0xF5};
             b.insert(b.end(), 120, 0xFF);
             b.push_back(0x00);  // the XOR of the packet's bytes
             return b;
         }()},
        {"enrollment parameters, the first row refused",
         {"enroll-config"},
         {{8, Reply(CMD_SET_ENROLL_PARAM, 0, 0, 0x12)}},
         65,
         "enrollment parameters, row 1 of 6: the module refused: unknown error (result 0x12)",
         0x12},
    };
    WriteBytes(dir / "p.bin", kFile);
    WriteBytes(dir / "empty.bin", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir / (std::string("out-") + std::to_string(&c - cases.data()));
        ScriptedModule module(c.module);
        std::vector<std::string> args = {"--port", module.pty.path, "--timeout", "2", "--json"};
        for (const std::string& a : c.args)
            args.push_back(a == "@FILE"    ? (dir / "p.bin").string()
                           : a == "@EMPTY" ? (dir / "empty.bin").string()
                           : a == "@OUT"   ? out.string()
                                           : a);
        const CtlRun run = CtlProcess(dir, args).Wait();
        const Bytes wrote = module.Wrote();
        size_t scripted = 0;
        for (const Turn& t : c.module) scripted += t.writeSize;
        ASSERT_GE(wrote.size(), scripted) << Hex(wrote) << "\n" << run.out << run.err;
        EXPECT_EQ(Hex(Bytes(wrote.begin() + static_cast<ptrdiff_t>(scripted), wrote.end())),
                  Hex(c.afterScript));
        if (!c.wroteFirst.empty()) {
            const size_t n = std::min(wrote.size(), c.wroteFirst.size());
            EXPECT_EQ(Hex(Bytes(wrote.begin(), wrote.begin() + static_cast<ptrdiff_t>(n))),
                      Hex(c.wroteFirst));
        }
        EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
        if (c.exit == 0) {
            ASSERT_TRUE(run.Error().is_null()) << run.out;
            const auto warnings = run.OfType("warning");
            if (*c.message) {
                ASSERT_EQ(warnings.size(), 1u) << run.out;
                EXPECT_EQ(warnings[0]["message"], c.message);
            }
            continue;
        }
        EXPECT_TRUE(run.Result().is_null()) << run.out;
        const json error = run.Error();
        EXPECT_EQ(error["exit"], c.exit) << run.out;
        EXPECT_NE(error.value("message", "").find(c.message), std::string::npos) << run.out;
        if (c.result >= 0) {
            EXPECT_EQ(error["result"], c.result) << run.out;
        } else {
            EXPECT_FALSE(error.contains("result")) << run.out;
        }
        // Nothing is left where the output was to go.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// A file that cannot be downloaded is said once, before any port is opened or even looked up:
// the two ports here do not exist, which would otherwise be the error (twice).
TEST_F(ResultsTest, DownloadFilesAreCheckedOnceBeforeAnyPort) {
    const auto sized = [&](const char* name, off_t length) {
        const auto path = dir / name;
        WriteBytes(path, {});
        EXPECT_EQ(truncate(path.c_str(), length), 0);
        return path.string();
    };
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string file;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {(dir / "none.bin").string(), {"none.bin: No such file or directory"}},
        {(dir / "folder").string(), {"it is a directory"}},
        {(dir / "fifo").string(), {"it is a FIFO"}},
        {"/dev/null", {"it is a character device"}},
        {sized("empty.bin", 0), {"the file is empty", "--allow-empty"}},
        // One byte over 32,768 packets, and a file far larger still: too large, never
        // "cannot be read".
        {sized("over.bin", 3932160), {"too large: 3932160 bytes", "32768 packets"}},
        {sized("huge.bin", 400'000'000), {"too large: 400000000 bytes", "at most 3932159"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CtlRun run = Run({"--ports", "COM998,COM999", "download", c.file});
        EXPECT_EQ(run.exit, 66) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("k4ctl: cannot download " + c.file + ": ", 0), 0u) << run.err;
        for (const std::string& part : c.says)
            EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("COM99"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // A file this user may not read: the system's reason.
    const std::string locked = sized("locked.bin", 100);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const CtlRun unreadable =
        CtlProcess(dir, {"--ports", "COM998,COM999", "download", locked}, WithFileModesApplied)
            .Wait();
    ASSERT_NE(unreadable.exit, 126) << "could not give up root's way past the file's mode";
    EXPECT_EQ(unreadable.exit, 66);
    EXPECT_EQ(unreadable.err, "k4ctl: cannot download " + locked + ": Permission denied\n");

    // The largest file that is taken gets as far as the ports.
    const CtlRun largest =
        Run({"--ports", "COM998,COM999", "download", sized("largest.bin", 3932159)});
    EXPECT_EQ(largest.exit, 69) << largest.err;
}

// A module that does not verify: a success by default, but never said to be verified.
TEST_F(ResultsTest, NotVerifiedIsSaidPlainly) {
    WriteBytes(dir / "p.bin", kFile);
    const auto noVerify = Then(Transfer(3), {{8, Reply(CMD_VERIFY_DOWNLOAD, 0, 0, RESULT_FAILED)},
                                             {8, Reply(CMD_MODULE_RESET, 0, 0, 0)}});
    {
        ScriptedModule module(noVerify);
        const CtlRun run =
            Run({"--port", module.pty.path, "--json", "download", (dir / "p.bin").string()});
        EXPECT_EQ(run.exit, 0) << run.out << run.err;
        EXPECT_EQ(run.Result()["verify"], "unsupported");
        EXPECT_EQ(run.Result()["verified"], false);
    }
    {
        ScriptedModule module(noVerify);
        const CtlRun run = Run({"--port", module.pty.path, "download", (dir / "p.bin").string()});
        EXPECT_EQ(run.exit, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("not verified (the module does not verify), reset ok"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.err, "k4ctl: " + module.pty.path +
                               ": warning: not verified: the module does not verify downloads\n");
    }
    {
        ScriptedModule module(Then(Transfer(3), {{8, DigestReply(kFile)}}));
        const CtlRun run = Run({"--port", module.pty.path, "--json", "download",
                                (dir / "p.bin").string(), "--no-reset"});
        EXPECT_EQ(run.exit, 0) << run.out << run.err;
        EXPECT_EQ(run.Result()["verify"], "ok");
        EXPECT_EQ(run.Result()["verified"], true);
        EXPECT_TRUE(run.OfType("warning").empty());
    }
}

}  // namespace
}  // namespace k4::test
