// Every reply is judged: a data packet's marks and check byte, the open-ended feature reply,
// the result code of each command, the options that name an address, and the verify that did
// not happen. The modules are written by hand on pseudo-terminals, or k4sim with a setting.
#include <atomic>
#include <filesystem>
#include <thread>

#include "protocol/frame.h"
#include "tests/ctl/ctl_fixture.h"
#include "tests/ctl/scripted_module.h"
#include "tests/support/fake_host.h"
#include "tests/support/pty.h"

namespace k4::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

enum class Chk { Xor, Wrong };

// A reply header and its data packet with the given marks and check byte.
Bytes Packet(Bytes header, const Bytes& payload, Chk chk = Chk::Xor, uint8_t start = 0xF5,
             uint8_t end = 0xF5) {
    uint8_t x = 0;
    for (uint8_t b : payload) x ^= b;
    header.push_back(start);
    header.insert(header.end(), payload.begin(), payload.end());
    header.push_back(chk == Chk::Xor ? x : static_cast<uint8_t>(x ^ 0x5A));
    header.push_back(end);
    return header;
}

Bytes Text(const std::string& s) {
    return {s.begin(), s.end()};
}

const Bytes kCount = Reply(CMD_USER_COUNT, 0, 2, 0);

struct PacketCase {
    const char* name;
    std::vector<std::string> args;  // after --port and --json
    std::vector<Turn> turns;
    int exit;
    const char* said;        // in the error's message, or the result's check_warning
    const char* outputFile;  // a file the command must not write on a failure ("" none)
};

// Wrong marks are a protocol failure and nothing is written; a check byte other than the
// payload's XOR is a warning in the result, never a failure; a 0 x 0 image is no image.
TEST_F(CtlTest, DataPacketsAreChecked) {
    const std::string bmp = (dir / "f.bmp").string();
    const std::string fea = (dir / "f.fea").string();
    const Bytes pixels(16, 0x80);  // 4 x 4
    const std::vector<PacketCase> cases = {
        {"image with a wrong start mark",
         {"image", "-o", bmp},
         {{8, Packet(Reply(CMD_READ_IMAGE, 1, 1, 0), pixels, Chk::Xor, 0x00)}},
         76,
         "start mark is 0x00, not 0xF5",
         "f.bmp"},
        {"image with a wrong end mark",
         {"image", "-o", bmp},
         {{8, Packet(Reply(CMD_READ_IMAGE, 1, 1, 0), pixels, Chk::Xor, 0xF5, 0x11)}},
         76,
         "end mark is 0x11, not 0xF5",
         "f.bmp"},
        {"image of 0 x 0",
         {"image", "-o", bmp},
         {{8, Packet(Reply(CMD_READ_IMAGE, 0, 0, 0), {})}},
         76,
         "0 x 0 image",
         "f.bmp"},
        {"feature data with a wrong end mark",
         {"features", "-o", fea},
         {{8, Packet(Reply(CMD_READ_FEATURE, 0, 4, 0), {1, 2, 3, 4}, Chk::Xor, 0xF5, 0x00)}},
         76,
         "end mark is 0x00",
         "f.fea"},
        {"version with a wrong start mark",
         {"info"},
         {{8, kCount}, {8, Packet(Reply(CMD_READ_VERSION, 0, 2, 0), Text("V1"), Chk::Xor, 0x00)}},
         76,
         "start mark",
         ""},
        {"image with a wrong check byte",
         {"image", "-o", bmp},
         {{8, Packet(Reply(CMD_READ_IMAGE, 1, 1, 0), pixels, Chk::Wrong)}},
         0,
         "check byte 0x5A differs from the XOR of its 16 payload bytes (0x00)",
         ""},
        {"version with a wrong check byte",
         {"info"},
         {{8, kCount}, {8, Packet(Reply(CMD_READ_VERSION, 0, 2, 0), Text("V1"), Chk::Wrong)}},
         0,
         "differs from the XOR",
         ""},
    };
    for (const PacketCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bmp);
        std::filesystem::remove(fea);
        ScriptedModule module(c.turns);
        std::vector<std::string> args = {"--port", module.pty.path, "--timeout", "1", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CtlRun run = Run(args);
        EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
        if (c.exit == 0) {
            EXPECT_NE(run.Result().value("check_warning", "").find(c.said), std::string::npos)
                << run.out;
            EXPECT_FALSE(run.OfType("warning").empty()) << run.out;
        } else {
            EXPECT_NE(run.Error().value("message", "").find(c.said), std::string::npos) << run.out;
            EXPECT_TRUE(run.Result().is_null()) << run.out;
        }
        if (*c.outputFile) {
            EXPECT_FALSE(std::filesystem::exists(dir / c.outputFile));
        }
    }
    // A right check byte gives no warning.
    ScriptedModule good({{8, Packet(Reply(CMD_READ_IMAGE, 1, 1, 0), pixels)}});
    const CtlRun run = Run({"--port", good.pty.path, "--json", "image", "-o", bmp});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_FALSE(run.Result().contains("check_warning")) << run.out;
    EXPECT_TRUE(run.OfType("warning").empty()) << run.out;
}

// The open-ended feature reply of a stored user (0x31) has no length: it is a success only as a
// whole packet, a pause shorter than --timeout does not end it, and a flood fails.
TEST_F(CtlTest, TheOpenEndedFeatureReplyMustBeAWholePacket) {
    const Bytes header = Reply(CMD_READ_USER_FEATURE, 0, 1, 0);
    const Bytes payload = {0x10, 0x20, 0x30, 0x40, 0x50};
    // The header, then as much of one byte as the line takes: k4ctl stops reading once its
    // buffer is full.
    auto Flood = [&](Pty& pty, uint8_t byte) {
        pty.Write(header);
        const Bytes chunk(4096, byte);
        size_t sent = 0;
        const auto until = Clock::now() + 5s;
        while (sent < 140000 && Clock::now() < until) {
            const ssize_t n = write(pty.master, chunk.data(), chunk.size());
            if (n > 0)
                sent += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(5ms);
        }
    };
    struct Case {
        const char* name;
        std::function<void(Pty&)> module;  // after the host's frame
        int exit;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"a byte every 0.4 s",
         [&](Pty& pty) {
             for (uint8_t b : Packet(header, payload)) {
                 pty.Write(Bytes{b});
                 std::this_thread::sleep_for(400ms);
             }
         },
         0, ""},
        {"a byte every 0.4 s whose first bytes look like a whole packet",
         [&](Pty& pty) {
             // F5 41 41 F5 is a whole packet of one byte, its check byte right: the reply goes on.
             pty.Write(Reply(CMD_READ_USER_FEATURE, 0, 1, 0));
             for (uint8_t b : Bytes{0xF5, 0x41, 0x41, 0xF5, 0x41, 0xF5, 0xF5}) {
                 pty.Write(Bytes{b});
                 std::this_thread::sleep_for(400ms);
             }
         },
         0, "41 41 F5 41"},
        {"a flood", [&](Pty& pty) { Flood(pty, 0x00); }, 76, "filled the 132097 bytes"},
        {"a flood of start marks", [&](Pty& pty) { Flood(pty, 0xF5); }, 76,
         "filled the 132097 bytes"},
        {"bytes that never form a packet",
         [&](Pty& pty) {
             pty.Write(header);
             pty.Write(Bytes{0xF5, 0x01, 0x02});
         },
         76, "never formed a whole data packet (3 bytes came"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        std::thread module([&] {
            if (pty.Read(8).size() == 8)
                c.module(pty);
        });
        const CtlRun run =
            Run({"--port", pty.path, "--timeout", "1", "--json", "features", "--id", "1"});
        module.join();
        EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
        if (c.exit == 0) {
            EXPECT_EQ(run.Result()["data"], *c.said ? c.said : "10 20 30 40 50") << run.out;
        } else {
            EXPECT_NE(run.Error().value("message", "").find(c.said), std::string::npos) << run.out;
        }
    }
}

// A whole packet ends the reply after one pause of the time-out, not at the command's limit
// (24 time-outs).
TEST_F(CtlTest, AWholeFeaturePacketEndsTheReplyAfterOnePauseOfTheTimeOut) {
    ScriptedModule module({{8, Packet(Reply(CMD_READ_USER_FEATURE, 0, 1, 0), {7, 8, 9})}});
    const auto start = Clock::now();
    const CtlRun run =
        Run({"--port", module.pty.path, "--timeout", "1", "--json", "features", "--id", "1"});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.Result()["data"], "07 08 09");
    EXPECT_LT(Clock::now() - start, 10s);
}

struct CodeCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<Turn> turns;
    int exit;
    const char* said;  // in the error's message
};

// Each reply follows the general rule (P3 0 is success) unless its command has its own.
TEST_F(CtlTest, ResultCodesAreJudged) {
    const std::vector<CodeCase> cases = {
        {"led answered with 0x01",
         {"led", "--start", "R", "--end", "B", "--period", "1s"},
         {{8, Reply(CMD_SET_LED, 0, 0, 1)}},
         65,
         "LED: the module refused"},
        {"version read refused",
         {"info"},
         {{8, kCount}, {8, Packet(Reply(CMD_READ_VERSION, 0, 0, 1), {})}},
         65,
         "version: the module refused"},
        {"1:N match with no user and result 0x04",
         {"match"},
         {{8, Reply(CMD_MATCH_ANY, 0, 0, 0x04)}},
         65,
         "result 0x04"},
        {"1:N match with no user and result 0x12",
         {"match"},
         {{8, Reply(CMD_MATCH_ANY, 0, 0, 0x12)}},
         65,
         "result 0x12"},
        {"1:N match with no user and result 0",
         {"match"},
         {{8, Reply(CMD_MATCH_ANY, 0, 0, 0)}},
         1,
         "no user matches"},
        {"1:N match with no user and result 0x05",
         {"match"},
         {{8, Reply(CMD_MATCH_ANY, 0, 0, RESULT_NO_USER)}},
         65,
         "result 0x05"},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModule module(c.turns);
        std::vector<std::string> args = {"--port", module.pty.path, "--timeout", "1", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CtlRun run = Run(args);
        EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
        EXPECT_NE(run.Error().value("message", "").find(c.said), std::string::npos) << run.out;
    }
}

// The enrollment mode is said only where the version text names one.
TEST_F(CtlTest, InfoSaysAModeOnlyWhereTheVersionNamesOne) {
    for (const auto& [version, mode] : std::vector<std::pair<std::string, json>>{
             {"K4 V1.0", nullptr}, {"K4 V1.0 MOFN", "MOFN"}}) {
        SCOPED_TRACE(version);
        ScriptedModule module(
            {{8, kCount},
             {8, Packet(Reply(CMD_READ_VERSION, 0, version.size(), 0), Text(version))}});
        const CtlRun run = Run({"--port", module.pty.path, "--json", "info"});
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.Result()["mode"], mode);
    }
    ScriptedModule module(
        {{8, kCount}, {8, Packet(Reply(CMD_READ_VERSION, 0, 7, 0), Text("K4 V1.0"))}});
    const CtlRun run = Run({"--port", module.pty.path, "info"});
    EXPECT_NE(run.out.find("enrollment mode: not named by the version text"), std::string::npos)
        << run.out;
}

// A module that confirms another rate than the one asked: a failure, and the link stays.
TEST_F(CtlTest, ABaudChangeToAnotherRateFails) {
    SimPtyOptions opt;
    opt.module.baudConfirmCode = 3;  // 38400
    StartSim(41, opt);
    const CtlRun run = Run({"--port", "COM41", "--json", "baud", "9600"});
    EXPECT_EQ(run.exit, 76) << run.out << run.err;
    const std::string message = run.Error().value("message", "");
    EXPECT_NE(message.find("the module confirmed 38400 baud instead"), std::string::npos)
        << message;
    EXPECT_NE(message.find("--baud auto"), std::string::npos) << message;
}

// --addr takes 0x and one to eight hex digits; anything else is a usage error, not cut or 0.
TEST_F(CtlTest, DownloadAddressesOutOfRangeAreUsageErrors) {
    const auto file = dir / "u.bin";
    WriteBytes(file, Pattern(200));
    for (const char* addr : {"0x1234567890", "0x", "0x100000000"}) {
        SCOPED_TRACE(addr);
        const CtlRun run = Run(
            {"--port", "/dev/null", "download", file.string(), "--type", "user", "--addr", addr});
        EXPECT_EQ(run.exit, 64) << run.err;
        EXPECT_NE(run.err.find("one to eight hex digits"), std::string::npos) << run.err;
    }
    // Leading zeros are no more bits.
    ScriptedModule module({{8, Reply(CMD_DOWNLOAD_START, 0x80, 0, 0)}});
    const CtlRun run = Run({"--port", module.pty.path, "--timeout", "1", "--json", "download",
                            file.string(), "--type", "user", "--addr", "0x0000000008004000"});
    EXPECT_NE(run.exit, 64) << run.err;
}

// A module that asks for a packet the file does not have fails at once, not at the limit.
TEST_F(CtlTest, APacketBeyondTheFileFailsAtOnce) {
    const auto file = dir / "p.bin";
    WriteBytes(file, Pattern(100));  // one packet
    ScriptedModule module({{8, Reply(CMD_DOWNLOAD_START, 0, 5, 0)}});
    const auto start = Clock::now();
    const CtlRun run =
        Run({"--port", module.pty.path, "--timeout", "3", "--json", "download", file.string()});
    EXPECT_EQ(run.exit, 76) << run.out << run.err;
    EXPECT_NE(run.Error().value("message", "").find("asked for packet 5, beyond the file's 1"),
              std::string::npos)
        << run.out;
    EXPECT_LT(Clock::now() - start, 2s);
}

// A module that does not verify: a success, but "not verified" in the summary row and the JSON
// summary, never "ok".
TEST_F(CtlTest, ADownloadNotVerifiedIsNotOkInTheSummary) {
    const auto file = dir / "p.bin";
    WriteBytes(file, Pattern(100));
    auto script = [] {
        return std::vector<Turn>{{8, Reply(CMD_DOWNLOAD_START, 0, 0, 0)},
                                 {121, Reply(CMD_DOWNLOAD_START, 0x80, 0, 0)},
                                 {8, Reply(CMD_VERIFY_DOWNLOAD, 0, 0, 1)},
                                 {8, Reply(CMD_MODULE_RESET, 0, 0, 0)}};
    };
    {
        ScriptedModule a(script()), b(script());
        const CtlRun run = Run({"--port", a.pty.path, "--port", b.pty.path, "--timeout", "2",
                                "download", file.string()});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_NE(run.out.find("not verified"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("0 ok, 2 not verified, 0 failed"), std::string::npos) << run.out;
    }
    ScriptedModule a(script()), b(script());
    const CtlRun run = Run({"--port", a.pty.path, "--port", b.pty.path, "--timeout", "2", "--json",
                            "download", file.string()});
    EXPECT_EQ(run.exit, 0) << run.err;
    const auto summary = run.OfType("summary");
    ASSERT_EQ(summary.size(), 1u) << run.out;
    for (const json& port : summary[0]["ports"]) {
        EXPECT_EQ(port["verified"], false);
        EXPECT_EQ(port["verify"], "not supported");
    }
    for (const json& r : run.OfType("result")) EXPECT_EQ(r["verify_outcome"], "not supported");
}

// --expect-version: a version text that does not match the glob is a failure of its own (81),
// with both texts said; a match is a success that carries the text.
TEST_F(CtlTest, TheVersionIsCheckedAgainstTheExpectedPattern) {
    const std::string version = "K4 V2.1";
    auto info = [&] {
        return std::vector<Turn>{
            {8, kCount}, {8, Packet(Reply(CMD_READ_VERSION, 0, version.size(), 0), Text(version))}};
    };
    for (const auto& [pattern, exit] :
         std::vector<std::pair<std::string, int>>{{"K4 V2.*", 0}, {"K4 V3.*", 81}}) {
        SCOPED_TRACE(pattern);
        ScriptedModule module(info());
        const CtlRun run =
            Run({"--port", module.pty.path, "--json", "info", "--expect-version", pattern});
        EXPECT_EQ(run.exit, exit) << run.out << run.err;
        if (exit == 0) {
            EXPECT_EQ(run.Result()["expected_version"], pattern);
        } else {
            const std::string message = run.Error().value("message", "");
            EXPECT_NE(message.find("'K4 V2.1', expected 'K4 V3.*'"), std::string::npos) << message;
        }
    }

    // A download reads the version before and after the reset.
    const auto file = dir / "p.bin";
    WriteBytes(file, Pattern(100));
    auto versionReply = [](const std::string& v) {
        return Packet(Reply(CMD_READ_VERSION, 0, v.size(), 0), Text(v));
    };
    for (const auto& [pattern, exit] :
         std::vector<std::pair<std::string, int>>{{"K4 V2*", 0}, {"K4 V9*", 81}}) {
        SCOPED_TRACE(pattern);
        ScriptedModule module({{8, versionReply("K4 V1.0")},
                               {8, Reply(CMD_DOWNLOAD_START, 0, 0, 0)},
                               {121, Reply(CMD_DOWNLOAD_START, 0x80, 0, 0)},
                               {8, Reply(CMD_MODULE_RESET, 0, 0, 0)},
                               {8, versionReply("K4 V2.0")}});
        const CtlRun run = Run({"--port", module.pty.path, "--timeout", "2", "--json", "download",
                                file.string(), "--no-verify", "--expect-version", pattern});
        EXPECT_EQ(run.exit, exit) << run.out << run.err;
        if (exit == 0) {
            EXPECT_EQ(run.Result()["version_before"], "K4 V1.0");
            EXPECT_EQ(run.Result()["version_after"], "K4 V2.0");
        } else {
            const std::string message = run.Error().value("message", "");
            EXPECT_NE(message.find("'K4 V2.0', expected 'K4 V9*' (before the download: 'K4 V1.0')"),
                      std::string::npos)
                << message;
        }
    }
}

// --baud auto finds a module at 57600 baud, says so, and goes on at that rate.
TEST_F(CtlTest, TheBaudRateIsFoundWithAuto) {
    SimPtyOptions opt;
    opt.strictRate = true;
    opt.module.baudCode = 4;  // 57600
    StartSim(41, opt);
    const CtlRun fixed = Run({"--port", "COM41", "--timeout", "0.3", "count"});
    EXPECT_EQ(fixed.exit, 76) << fixed.err;
    const CtlRun run =
        Run({"--port", "COM41", "--timeout", "0.3", "--baud", "auto", "--json", "count"});
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(run.Result()["users"], 2);
    EXPECT_NE(run.out.find("the module answered at 57600 baud"), std::string::npos) << run.out;

    // Said without -v; -q thins it away, never the result.
    const CtlRun text = Run({"--port", "COM41", "--timeout", "0.3", "--baud", "auto", "count"});
    EXPECT_EQ(text.exit, 0) << text.err;
    EXPECT_EQ(text.out, "COM41: users: 2\n");
    EXPECT_EQ(text.err, "COM41: --baud auto: the module answered at 57600 baud\n");
    const CtlRun quiet =
        Run({"--port", "COM41", "--timeout", "0.3", "--baud", "auto", "-q", "count"});
    EXPECT_EQ(quiet.exit, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "COM41: users: 2\n");
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace k4::test
