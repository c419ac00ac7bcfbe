// Each command's main path, against the simulated module.
#include <poll.h>

#include <atomic>
#include <thread>

#include "download/bin_image.h"
#include "image/bmp_file.h"
#include "tests/ctl/ctl_fixture.h"
#include "tests/support/pty.h"

namespace k4::test {
namespace {

// Runs k4ctl as a child process, usually with one command per run, and compares what it reports
// with what the module then holds. The report is the exit status plus plain text or the JSON lines
// of --json; the module's side is read from the simulator in this process or by another k4ctl run.
// A simulator has to be started before the k4ctl run that uses it. The timing test uses
// EchoingModule instead, which confirms each frame and notes its arrival, and passes the
// pseudo-terminal's path as the port.
constexpr unsigned kCom = 41;
// Must carry the same number as kCom, because StartSim registers the simulator under that number
// and k4ctl looks it up by this name.
const std::string kPort = "COM41";

TEST_F(CtlTest, InfoAndCountWithTheGlobalOptionsBeforeOrAfterTheCommand) {
    StartSim(kCom);
    const CtlRun before = Run({"--port", kPort, "--json", "info"});
    ASSERT_EQ(before.exit, 0) << before.err;
    const json info = before.Result();
    EXPECT_EQ(info["command"], "info");
    EXPECT_EQ(info["detected"], true);
    EXPECT_EQ(info["users"], 2);
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the version text open.
    EXPECT_EQ(info["version"].get<std::string>().rfind("K4SIM V1.0", 0), 0u);
    EXPECT_EQ(info["mode"], "1C3R");

    const CtlRun after = Run({"count", "--json", "--port", kPort});
    ASSERT_EQ(after.exit, 0) << after.err;
    EXPECT_EQ(after.Result()["users"], 2);

    const CtlRun human = Run({"count", "--port", kPort});
    EXPECT_EQ(human.exit, 0);
    EXPECT_EQ(human.out, "COM41: users: 2\n");
}

TEST_F(CtlTest, EnrollmentInEveryModePromptsForEachCapture) {
    struct Case {
        const char* mode;
        unsigned captures;
    };
    // MOFN, 1CNR and NCNR take the module's capture times (3 by default).
    const Case cases[] = {{"1C3R", 3}, {"3C3R", 3}, {"2C2R", 2},
                          {"MOFN", 3}, {"1CNR", 3}, {"NCNR", 3}};
    SimOnPty& sim = StartSim(kCom);
    unsigned id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The module is switched to the mode first, then k4ctl is told the same one. The id and
        // the finger change with each round, so no round meets a user enrolled by an earlier one.
        ASSERT_TRUE(sim.Control(std::string("mode ") + c.mode).ok);
        sim.SetFinger(SimFinger::OfUser(id));
        const CtlRun run = Run({"--port", kPort, "--json", "enroll", "--id", std::to_string(id),
                                "--role", "3", "--mode", c.mode});
        ASSERT_EQ(run.exit, 0) << run.out << run.err;
        const json r = run.Result();
        EXPECT_EQ(r["id"], id);
        EXPECT_EQ(r["role"], 3);
        EXPECT_EQ(r["captures"], c.captures);
        unsigned place = 0, lift = 0;
        for (const json& p : run.OfType("prompt")) (p["action"] == "place" ? place : lift)++;
        // A lift is asked for only between two captures: 3 captures give 3 place prompts and 2
        // lift prompts.
        EXPECT_EQ(lift, c.captures - 1);
        EXPECT_EQ(place, c.captures);
        const auto users = sim.Users();
        // Checked with ASSERT because at() below would throw for a missing id.
        ASSERT_TRUE(users.count(id));
        EXPECT_EQ(users.at(id).role, 3);
        ++id;
    }
}

TEST_F(CtlTest, EnrollmentTakesTheModeTheVersionTextNames) {
    // 3C3R and NCNR need the host's follow-up commands: the wrong mode would stall.
    SimOnPty& sim = StartSim(kCom);
    unsigned id = 20;
    for (const char* mode : {"3C3R", "NCNR", "2C2R"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(sim.Control(std::string("mode ") + mode).ok);
        sim.SetFinger(SimFinger::OfUser(id));
        // No --mode is given, so the mode in the result must come from the module. The short
        // timeout lets a stalled enrollment fail soon.
        const CtlRun run = Run(
            {"--port", kPort, "--json", "--timeout", "2", "enroll", "--id", std::to_string(id)});
        ASSERT_EQ(run.exit, 0) << run.out << run.err;
        EXPECT_EQ(run.Result()["mode"], mode);
        EXPECT_EQ(run.Result()["role"], 1);
        EXPECT_TRUE(sim.Users().count(id));
        ++id;
    }
}

TEST_F(CtlTest, DeleteOneUserAndAll) {
    SimOnPty& sim = StartSim(kCom);
    const CtlRun one = Run({"--port", kPort, "--json", "delete", "--id", "1"});
    ASSERT_EQ(one.exit, 0) << one.err;
    EXPECT_EQ(one.Result()["id"], 1);
    // The user list is read from the simulator itself, so the test does not depend on k4ctl's own
    // word that the user is gone.
    EXPECT_FALSE(sim.Users().count(1));
    EXPECT_TRUE(sim.Users().count(2));

    const CtlRun all = Run({"delete", "--all", "--port", kPort});
    ASSERT_EQ(all.exit, 0) << all.err;
    EXPECT_EQ(all.out, "COM41: deleted all users\n");
    EXPECT_TRUE(sim.Users().empty());
}

TEST_F(CtlTest, MatchOneToManyAndOneToOneWithTheRole) {
    SimPtyOptions opt;
    opt.module.roleAfterMatch = true;
    SimOnPty& sim = StartSim(kCom, opt);
    const CtlRun any = Run({"--port", kPort, "--json", "match"});
    ASSERT_EQ(any.exit, 0) << any.err;
    EXPECT_EQ(any.Result()["mode"], "1:N");
    // No id was given; 1 is the user whose finger StartSim puts on the sensor by default.
    EXPECT_EQ(any.Result()["id"], 1);

    const CtlRun one = Run({"--port", kPort, "--json", "match", "--id", "1"});
    ASSERT_EQ(one.exit, 0) << one.err;
    EXPECT_EQ(one.Result()["mode"], "1:1");
    // StartSim stores user 1 with role 2.
    EXPECT_EQ(one.Result()["role"], 2);

    // Another user's finger: no match, an answer with its own status, as grep's 1.
    sim.SetFinger(SimFinger::OfUser(2));
    const CtlRun other = Run({"--port", kPort, "--json", "match", "--id", "1"});
    EXPECT_EQ(other.exit, 1);
    EXPECT_EQ(other.Error()["exit"], 1);
    EXPECT_EQ(other.Error()["result_name"], "NO_MATCH");
    sim.SetFinger(SimFinger{SimFinger::Unknown, 99});
    const CtlRun nobody = Run({"--port", kPort, "match"});
    EXPECT_EQ(nobody.exit, 1);
    EXPECT_NE(nobody.err.find("k4ctl: COM41: 1:N match: no user matches"), std::string::npos)
        << nobody.err;
    EXPECT_EQ(nobody.out, "");
}

TEST_F(CtlTest, FeaturesOfTheFingerAndOfTheStoredUserAreTheSameTemplate) {
    StartSim(kCom);
    const CtlRun live = Run({"--port", kPort, "--json", "features"});
    ASSERT_EQ(live.exit, 0) << live.err;
    const auto expected = K4Module::TemplateOf(1);
    EXPECT_EQ(live.Result()["bytes"], expected.size());

    const auto file = dir / "user1.fea";
    const CtlRun stored = Run({"--port", kPort, "--timeout", "1", "--json", "features", "--id", "1",
                               "-o", file.string()});
    ASSERT_EQ(stored.exit, 0) << stored.err;
    // The live template was compared by size alone; the stored one is compared byte for byte with
    // what the simulator generates for user 1.
    EXPECT_EQ(ReadBytes(file), expected);
}

TEST_F(CtlTest, ImageIsSavedAsTheWindowsBmpFile) {
    SimPtyOptions opt;
    opt.module.imageWidth = 96;
    opt.module.imageHeight = 64;
    SimOnPty& sim = StartSim(kCom, opt);
    const auto file = dir / "finger.bmp";
    const CtlRun run = Run({"--port", kPort, "--json", "image", "-o", file.string()});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.Result()["width"], 96);
    EXPECT_EQ(run.Result()["height"], 64);
    const auto pixels = sim.Call([](K4Module& m) { return m.ImageOf(1); });
    // Must hold before the pointer is used: BmpFileBytes gets no length, only 96 x 64, and would
    // read past the end of a shorter vector.
    ASSERT_EQ(pixels.size(), 96u * 64u);
    EXPECT_EQ(ReadBytes(file), BmpFileBytes(96, 64, pixels.data()));
    // stdout carries the result alone; the prompt goes to stderr, without a progress bar (it
    // is no terminal).
    const CtlRun human = Run({"--port", kPort, "image", "-o", file.string()});
    EXPECT_EQ(human.exit, 0);
    // 7222 bytes are 96 x 64 = 6144 pixels of one byte each plus 1078 bytes of BMP headers and
    // palette (14 + 40 + 1024). A width of 96 needs no row padding.
    EXPECT_EQ(human.out, "COM41: image 96 x 64 saved to " + file.string() + " (7222 bytes)\n");
    EXPECT_EQ(human.err, "COM41: Place the finger on the sensor (capture 1).\n");
    // "-": the picture itself on stdout, the rest on stderr.
    const CtlRun piped = Run({"--port", kPort, "image", "-o", "-"});
    EXPECT_EQ(piped.exit, 0) << piped.err;
    const std::vector<uint8_t> bmp(piped.out.begin(), piped.out.end());
    EXPECT_EQ(bmp, BmpFileBytes(96, 64, pixels.data()));
    EXPECT_NE(piped.err.find("image 96 x 64 written to standard output (7222 bytes)"),
              std::string::npos)
        << piped.err;
    // k4ctl inherits this process's working directory, so a file named "-" made by mistake would
    // show up here.
    EXPECT_FALSE(std::filesystem::exists("-"));
}

// With stderr on a terminal the prompt and the progress bar are drawn there, and stdout, taken
// by a pipe or a file, still carries the result alone.
TEST_F(CtlTest, PromptAndProgressGoToTheTerminalOnStderr) {
    SimPtyOptions opt;
    opt.module.imageWidth = 96;
    opt.module.imageHeight = 64;
    StartSim(kCom, opt);
    const auto file = dir / "finger.bmp";
    Pty terminal;
    // Set before the CtlProcess is made: the child gets its copy of the variable at the fork, and
    // StderrOnTerminal takes no arguments.
    g_stderrTerminal = terminal.path;
    const CtlRun run =
        CtlProcess(dir, {"--port", kPort, "image", "-o", file.string()}, StderrOnTerminal).Wait();
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "COM41: image 96 x 64 saved to " + file.string() + " (7222 bytes)\n");
    const std::string screen = terminal.ReadAvailableText();
    EXPECT_EQ(screen.rfind("COM41: Place the finger on the sensor (capture 1).\n", 0), 0u)
        << screen;
    // The bar counts the 6144 pixel bytes, not the 7222 of the file, at 1000 bytes to the kB; with
    // 1024 it would read 6.0.
    EXPECT_NE(screen.find("[########################] 100% 6.1 kB / 6.1 kB"), std::string::npos)
        << screen;
}

TEST_F(CtlTest, DownloadProgramAndUserFileVerifyAndReset) {
    SimOnPty& sim = StartSim(kCom);
    const auto file = dir / "prog.bin";
    const auto bytes = Pattern(5000);
    WriteBytes(file, bytes);

    const CtlRun program = Run({"--port", kPort, "--json", "download", file.string()});
    ASSERT_EQ(program.exit, 0) << program.out << program.err;
    const json r = program.Result();
    EXPECT_EQ(r["bytes"], 5000);
    // Packets carry 120 bytes: 41 full ones hold 4920 of the 5000, and the remaining 80 need a
    // 42nd.
    EXPECT_EQ(r["packets"], 42);
    EXPECT_EQ(r["verify"], "ok");
    EXPECT_EQ(r["reset"], "ok");
    ASSERT_FALSE(program.OfType("progress").empty());
    // Progress counts whole packets, so it ends at 5040, 40 more than the file's length.
    EXPECT_EQ(program.OfType("progress").back()["bytes"], 42 * 120);
    auto stored = sim.Downloaded();
    // The module may hold more than the file because the last packet is filled up, so only the
    // first 5000 bytes are compared. The size check keeps std::equal inside the stored data.
    ASSERT_GE(stored.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), stored.begin()));
    EXPECT_EQ(sim.Download().resets, 1u);
    EXPECT_FALSE(sim.Download().userFile);

    const CtlRun user = Run({"--port", kPort, "--json", "download", file.string(), "--type", "user",
                             "--addr", "0x08004000", "--no-reset"});
    ASSERT_EQ(user.exit, 0) << user.err;
    EXPECT_EQ(user.Result()["reset"], "skipped");
    EXPECT_TRUE(sim.Download().userFile);
    EXPECT_EQ(sim.Download().address, 0x08004000u);
    // The optional must hold a value before the next line dereferences it.
    ASSERT_TRUE(sim.Download().verifiedPackets.has_value());
    EXPECT_EQ(*sim.Download().verifiedPackets, 42u);
    EXPECT_EQ(sim.Download().resets, 1u);  // the first download's reset only
}

TEST_F(CtlTest, BaudChangeAndTheLinkFollows) {
    SimOnPty& sim = StartSim(kCom);
    const CtlRun run = Run({"--port", kPort, "--json", "baud", "57600", "--forever"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.Result()["rate"], 57600);
    EXPECT_EQ(sim.BaudCode(), 4);
    // With --forever the permanent code changes along with the current one; code 4 is 57600 in
    // both.
    EXPECT_EQ(sim.Call([](K4Module& m) { return m.PermanentBaudCode(); }), 4);
    const CtlRun count = Run({"--port", kPort, "--baud", "57600", "count"});
    EXPECT_EQ(count.exit, 0) << count.err;
}

TEST_F(CtlTest, EnrollConfigSendsTheSixRowsByName) {
    SimOnPty& sim = StartSim(kCom);
    const CtlRun run = Run({"--port", kPort, "--json", "enroll-config", "--mode", "NCNR",
                            "--homology", "2", "--hand-detect", "1", "--capture-times", "5",
                            "--self-learn", "1", "--after-capture", "none"});
    ASSERT_EQ(run.exit, 0) << run.err;
    // The rows follow the order of the options above: NCNR is sent as 6, then homology 2, hand
    // detection 1, capture times 5, self-learning 1 under number 64, and "none" as a row of zeros.
    const json expected =
        json::array({{0, 0, 6}, {0, 1, 2}, {0, 2, 1}, {0, 3, 5}, {0, 64, 1}, {0, 0, 0}});
    EXPECT_EQ(run.Result()["rows"], expected);
    // The last row begins with the same two values as the mode row, yet it must leave the mode
    // that was set.
    EXPECT_EQ(sim.Call([](K4Module& m) { return m.Settings().mode; }), ENROLL_MODE_NCNR);
    EXPECT_EQ(sim.Call([](K4Module& m) { return m.Homology(); }), 2);
    EXPECT_EQ(sim.Call([](K4Module& m) { return m.HandDetect(); }), 1);
    EXPECT_EQ(sim.Call([](K4Module& m) { return m.SelfLearn(); }), 1);
}

// A module on a pty that says yes to every frame (its P1 and P2 echoed, result 0) and notes
// when each frame arrived.
class EchoingModule {
  public:
    EchoingModule() {
        // Started in the constructor's body, when the members that the lambda uses through this
        // already exist.
        m_thread = std::thread([this] {
            uint8_t f[8];
            size_t n = 0;
            while (!m_stop) {
                pollfd p{pty.master, POLLIN, 0};
                uint8_t b;
                // The 10 ms limit lets an idle loop look at m_stop again soon, so Stop does not
                // hang in a read that gets no byte.
                if (poll(&p, 1, 10) <= 0 || read(pty.master, &b, 1) != 1)
                    continue;
                // Bytes are skipped only while waiting for a frame to begin; inside a frame 0xF5
                // is taken as data.
                if (n == 0 && b != 0xF5)
                    continue;
                f[n++] = b;
                if (n < 8)
                    continue;
                n = 0;
                // Noted before the reply is written, so k4ctl cannot answer the confirmation with
                // its next frame before this time is taken.
                arrivals.push_back({f[1], std::chrono::steady_clock::now()});
                // The fifth byte is 0 as well, so three bytes are enough: 09 00 00 gives 09.
                const uint8_t check = f[1] ^ f[2] ^ f[3];  // P3 is 0
                pty.Write(std::vector<uint8_t>{0xF5, f[1], f[2], f[3], 0, 0, check, 0xF5});
            }
        });
    }
    // Call once the program under test has ended.
    void Stop() {
        m_stop = true;
        // Lets the destructor call Stop again after the test has done so; joining a second time
        // would throw.
        if (m_thread.joinable())
            m_thread.join();
    }
    // Covers a test that leaves before its own Stop: destroying a std::thread that is still
    // joinable ends the whole program.
    ~EchoingModule() { Stop(); }

    struct Arrival {
        uint8_t code;
        std::chrono::steady_clock::time_point at;
    };
    Pty pty;
    // No lock guards the list. The thread appends to it while it runs, and the join in Stop makes
    // those writes visible to the test.
    std::vector<Arrival> arrivals;  // read only after Stop

  private:
    // Atomic because the test's thread sets it while the module's thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A module may take its time to switch after its confirmation, or to take in a parameter row:
// k4ctl follows a new rate no sooner than the window does (600 ms after the command), and sends
// the six enrollment rows no closer together than the window's 500 ms.
TEST_F(CtlTest, BaudFollowAndEnrollRowsKeepTheWindowsPace) {
    using std::chrono::milliseconds;
    {
        EchoingModule module;
        const CtlRun run = Run({"--port", module.pty.path, "--json", "baud", "57600"});
        module.Stop();
        ASSERT_EQ(run.exit, 0) << run.out << run.err;
        // One baud command leads to two frames: k4ctl follows it with a user count of its own. The
        // count is checked before the elements are indexed.
        ASSERT_EQ(module.arrivals.size(), 2u);
        EXPECT_EQ(module.arrivals[0].code, CMD_SET_BAUD);
        EXPECT_EQ(module.arrivals[1].code, CMD_USER_COUNT);
        // The command's write started before it arrived, so allow the time it took.
        EXPECT_GE(module.arrivals[1].at - module.arrivals[0].at, milliseconds(550));
    }
    {
        EchoingModule module;
        const CtlRun run = Run({"--port", module.pty.path, "enroll-config"});
        module.Stop();
        ASSERT_EQ(run.exit, 0) << run.out << run.err;
        ASSERT_EQ(module.arrivals.size(), 6u);
        // Starts at 1 because the pauses lie between frames: six rows have five gaps. The limit of
        // 450 ms leaves 50 ms for the time a write takes to arrive.
        for (size_t i = 1; i < 6; ++i) {
            EXPECT_EQ(module.arrivals[i].code, CMD_SET_ENROLL_PARAM);
            EXPECT_GE(module.arrivals[i].at - module.arrivals[i - 1].at, milliseconds(450))
                << "row " << i;
        }
    }
}

TEST_F(CtlTest, LedCalibrateAndSwitch) {
    SimOnPty& sim = StartSim(kCom);
    const CtlRun led =
        Run({"--port", kPort, "led", "--start", "R", "--end", "B", "--period", "1s"});
    ASSERT_EQ(led.exit, 0) << led.err;
    // Start colour, end colour and period: R is 3, B is 6, and the period counts steps of 10 ms,
    // so 1 s is 100 and the 2 s below are 200.
    EXPECT_EQ(sim.Call([](K4Module& m) { return m.Led(); }), (std::array<uint8_t, 3>{3, 6, 100}));
    const CtlRun stop = Run({"--port", kPort, "led", "--stop", "--period", "2s"});
    ASSERT_EQ(stop.exit, 0) << stop.err;
    EXPECT_EQ(sim.Call([](K4Module& m) { return m.Led(); }), (std::array<uint8_t, 3>{7, 7, 200}));
    // --stop needs no period: the frame carries 1 s.
    const CtlRun stopped = Run({"--port", kPort, "led", "--stop"});
    ASSERT_EQ(stopped.exit, 0) << stopped.err;
    EXPECT_EQ(sim.Call([](K4Module& m) { return m.Led(); }), (std::array<uint8_t, 3>{7, 7, 100}));

    const CtlRun cal = Run({"--port", kPort, "calibrate"});
    EXPECT_EQ(cal.exit, 0) << cal.err;
    EXPECT_EQ(cal.out, "COM41: calibration success\n");

    const CtlRun sw = Run({"--port", kPort, "switch"});
    EXPECT_EQ(sw.exit, 0) << sw.err;
    // k4ctl may end before the simulator has handled the request, so the test waits for the
    // counter for up to 5 s instead of looking once.
    EXPECT_TRUE(sim.WaitUntil([](const K4Module& m) { return m.SwitchRequests() == 1; },
                              std::chrono::seconds(5)));
}

TEST_F(CtlTest, TraceHoldsEveryFrameSentAndReceived) {
    StartSim(kCom);
    const auto trace = dir / "trace.txt";
    const CtlRun run = Run({"--port", kPort, "--trace", trace.string(), "count"});
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::string text = ReadText(trace);
    // The seventh byte is the XOR of the five before it: 09 alone for the command, and 09 ^ 02 =
    // 0B for the reply that carries the two users.
    EXPECT_NE(text.find("COM41 > F5 09 00 00 00 00 09 F5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("COM41 < F5 09 00 02 00 00 0B F5\n"), std::string::npos) << text;
}

TEST_F(CtlTest, HelpAndVersion) {
    // No simulator is started here: version and help have to work without a port.
    const CtlRun version = Run({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out, "k4ctl 1.0.0\n");
    const CtlRun help = Run({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("Usage: k4ctl"), std::string::npos);
    const CtlRun sub = Run({"download", "--help"});
    EXPECT_EQ(sub.exit, 0);
    EXPECT_NE(sub.out.find("--no-verify"), std::string::npos);
}

}  // namespace
}  // namespace k4::test
