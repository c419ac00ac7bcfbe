// Many modules at once: one worker per port in one k4ctl, or one k4ctl per port.
#include <cstdio>
#include <set>

#include "tests/ctl/ctl_fixture.h"
#include "tests/support/pty.h"

namespace k4::test {
namespace {

// Runs the real k4ctl against simulated modules on several COM ports and checks its exit status,
// its JSON or plain text and the bytes the modules stored. The tests share the fixture's `sims`
// list, whose index follows the order of the StartSim calls, so after StartFour index 2 is COM43.
// Failure tests start k4ctl in the background, wait for a simulator to reach a known point,
// disturb it, and then collect the run. That order matters: the fault has to land while the
// download is still going.
class ManyPortsTest : public CtlTest {
  protected:
    // Simulators paced at 115,200 baud, so that a download takes long enough to be cut midway.
    static SimPtyOptions Paced() {
        SimPtyOptions opt;
        // At 115,200 baud and ten bits a byte, about 11,520 bytes pass per second, so the
        // 24,000-byte file used below needs roughly two seconds.
        opt.pace = true;
        return opt;
    }
    void StartFour() {
        // Ports COM41 to COM44 land at indexes 0 to 3; PortArgs names the same four, so the two
        // must change together.
        for (unsigned i = 0; i < 4; ++i) StartSim(41 + i, Paced());
    }
    std::vector<std::string> PortArgs() const {
        // Mixes the repeated --port form with the comma-separated --ports form, so one run has to
        // merge both into a single list of four.
        return {"--port", "COM41", "--port", "COM42", "--ports", "COM43,COM44"};
    }
    // Waits until the simulator has stored some packets, then cuts its line.
    void HangUpMidway(size_t index) {
        SimOnPty& sim = *sims[index];
        // ASSERT_TRUE returns from the enclosing function, which is why this helper returns void.
        // Waiting for 40 packets ensures that the cut comes after real progress.
        ASSERT_TRUE(
            sim.WaitUntil([](const K4Module& m) { return m.Download().packetsStored >= 40; },
                          std::chrono::seconds(30)));
        sim.InjectFault(SimFault::HangUp);
        ASSERT_TRUE(sim.WaitHungUp(std::chrono::seconds(10)));
    }
    // A fresh simulator on the same COM number (the module plugged in again).
    void Replace(size_t index) {
        // The number is read first because the old simulator is destroyed below. Stopping it
        // before the new one starts frees the COM number for reuse.
        const unsigned com = sims[index]->ComNumber();
        sims[index]->Stop();
        SimPtyOptions opt = Paced();
        opt.comNumber = com;
        opt.finger = SimFinger::OfUser(1);
        sims[index] = std::make_unique<SimOnPty>(opt);
        std::string error;
        ASSERT_TRUE(sims[index]->Start(&error)) << error;
    }
    bool Holds(size_t index, const std::vector<uint8_t>& bytes) {
        const auto stored = sims[index]->Downloaded();
        // The size test must come first: std::equal reads bytes.size() elements from stored and
        // would run past its end if the module held less. Extra bytes after the file are accepted.
        return stored.size() >= bytes.size() &&
               std::equal(bytes.begin(), bytes.end(), stored.begin());
    }
};

TEST_F(ManyPortsTest, InfoAndCountOnATray) {
    StartFour();
    std::vector<std::string> args = PortArgs();
    // The command goes last, since the next run swaps it through args.back() and keeps the port
    // options.
    args.insert(args.end(), {"--json", "count"});
    const CtlRun run = Run(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(run.OfType("result").size(), 4u);
    const json summary = run.OfType("summary").at(0);
    EXPECT_EQ(summary["ok"], 4);
    EXPECT_EQ(summary["failed"], 0);

    args.back() = "info";
    args.erase(std::find(args.begin(), args.end(), "--json"));
    const CtlRun human = Run(args);
    ASSERT_EQ(human.exit, 0) << human.err;
    for (const char* port : {"COM41", "COM42", "COM43", "COM44"})
        EXPECT_NE(human.out.find(std::string(port) + ": version: K4SIM"), std::string::npos)
            << human.out;
    EXPECT_NE(human.out.find("4 ok, 0 failed"), std::string::npos) << human.out;
    EXPECT_EQ(human.err, "");

    // -q leaves out notes and progress, never the results or the table.
    args.insert(args.begin(), "-q");
    const CtlRun quiet = Run(args);
    ASSERT_EQ(quiet.exit, 0) << quiet.err;
    for (const char* port : {"COM41", "COM42", "COM43", "COM44"})
        EXPECT_NE(quiet.out.find(std::string(port) + ": version: K4SIM"), std::string::npos)
            << quiet.out;
    EXPECT_NE(quiet.out.find("4 ok, 0 failed"), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.err, "");
}

// A tray with stderr on a terminal: the ports' lines are drawn there, and the results and the
// table come to stdout once the lines are done.
TEST_F(ManyPortsTest, PortLinesOnTheTerminalResultsOnStdout) {
    StartFour();
    std::vector<std::string> args = PortArgs();
    args.push_back("count");
    Pty terminal;
    // The path goes into the shared global before the process is made with StderrOnTerminal, which
    // is not handed the path here.
    g_stderrTerminal = terminal.path;
    const CtlRun run = CtlProcess(dir, args, StderrOnTerminal).Wait();
    ASSERT_EQ(run.exit, 0) << run.out;
    const std::string screen = terminal.ReadAvailableText();
    for (const char* port : {"COM41", "COM42", "COM43", "COM44"}) {
        // The text is searched for both an early and a final state of the same port, so a row that
        // merely appeared finished would not pass.
        EXPECT_NE(screen.find(std::string(port) + ": waiting\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find(std::string(port) + ": ok: users: 2"), std::string::npos) << screen;
        EXPECT_NE(run.out.find(std::string(port) + ": users: 2\n"), std::string::npos) << run.out;
    }
    // An escape character on stdout would mean that drawing codes had leaked into output meant for
    // scripts.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("4 ok, 0 failed"), std::string::npos) << run.out;
}

// A port that fails on every attempt, for another reason after the first (the module went away
// with the hang-up): its row keeps the first cause and the bytes that had gone then, and the JSON
// summary lists each attempt.
TEST_F(ManyPortsTest, RetriesKeepTheFirstFailuresCause) {
    StartSim(41, Paced());
    StartSim(42, Paced());
    const auto file = dir / "prog.bin";
    const auto bytes = Pattern(24000);
    WriteBytes(file, bytes);
    // Two retries after the first attempt make the three tries expected below.
    CtlProcess ctl(dir, {"--ports", "COM41,COM42", "--retry", "2", "--retry-delay", "0.5",
                         "--timeout", "3", "--json", "download", file.string()});
    HangUpMidway(1);
    sims[1]->Stop();  // and it is gone: the retries find no such port
    const CtlRun run = ctl.Wait();
    // The run ends with the first failure's 74, although both later attempts end with 69.
    EXPECT_EQ(run.exit, 74) << run.out << run.err;
    const json summary = run.OfType("summary").at(0);
    const json& bad = summary["ports"].at(1);
    // The checks rely on the summary keeping the order of the request; this stops the test if
    // entry 1 is another port.
    ASSERT_EQ(bad["port"], "COM42") << summary.dump();
    EXPECT_EQ(bad["exit"], 74);
    EXPECT_NE(bad["message"].get<std::string>().find("hung up"), std::string::npos) << bad;
    EXPECT_EQ(bad["attempts"], 3);
    const json& tries = bad["tries"];
    ASSERT_EQ(tries.size(), 3u) << bad;
    EXPECT_EQ(tries[0]["exit"], 74);
    EXPECT_EQ(tries[0]["message"], bad["message"]);
    // 40 stored packets of 120 bytes are 4,800 bytes, so the count lies between 4,800 and 23,999.
    EXPECT_GE(tries[0]["bytes"].get<uint64_t>(), 40u * 120u);
    EXPECT_LT(tries[0]["bytes"].get<uint64_t>(), bytes.size());
    // The row must not take over the 0 bytes of the last try.
    EXPECT_EQ(bad["bytes"], tries[0]["bytes"]);
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(tries[i]["exit"], 69) << tries[i];
        EXPECT_NE(tries[i]["message"].get<std::string>().find("no such port"), std::string::npos);
        EXPECT_EQ(tries[i]["bytes"], 0);
    }
    const json& good = summary["ports"].at(0);
    EXPECT_EQ(good["exit"], 0);
    ASSERT_EQ(good["tries"].size(), 1u);
    EXPECT_EQ(good["tries"][0]["ok"], true);
}

// "all" takes the adapters and virtual ports, never a UART of the machine (it may be the
// console); such a port is listed, and taken when named.
TEST_F(ManyPortsTest, AllLeavesTheMachinesUartsOut) {
    StartSim(41);
    StartSim(42);
    const CtlRun listed = Run({"--json", "ports"});
    ASSERT_EQ(listed.exit, 0) << listed.err;
    std::set<std::string> uarts, others;
    // A named copy, because the loop below walks a reference into it.
    const json result = listed.Result();
    for (const json& p : result["ports"]) {
        const std::string kind = p["kind"];
        EXPECT_TRUE(kind == "uart" || kind == "usb" || kind == "virtual") << p.dump();
        (kind == "uart" ? uarts : others).insert(p["port"].get<std::string>());
    }
    // Tests for membership, not equality, as the machine may have other adapters attached.
    EXPECT_TRUE(others.count("COM41") && others.count("COM42")) << listed.out;
    if (uarts.empty())
        std::printf(
            "note: this machine lists no UART of its own; only the virtual ports are checked\n");

    // The exit status is left unchecked: a port without a module may fail. The short timeout
    // limits the wait on such a port.
    const CtlRun run = Run({"--ports", "all", "--json", "--timeout", "1", "count"});
    std::set<std::string> taken;
    // A port counts as taken whether it answered or failed, so both record types are collected.
    for (const json& r : run.OfType("result")) taken.insert(r["port"].get<std::string>());
    for (const json& e : run.OfType("error")) taken.insert(e["port"].get<std::string>());
    EXPECT_EQ(taken, others) << run.out << run.err;
    for (const std::string& u : uarts) EXPECT_EQ(taken.count(u), 0u) << u;
}

TEST_F(ManyPortsTest, AnAdapterBySerialNumberThatIsNotThereIsMissing) {
    const CtlRun run = Run({"--port", "serial:K4-NO-SUCH-ADAPTER", "count"});
    EXPECT_EQ(run.exit, 69) << run.out << run.err;
    EXPECT_NE(run.err.find("no adapter with serial number 'K4-NO-SUCH-ADAPTER'"), std::string::npos)
        << run.err;
}

TEST_F(ManyPortsTest, OneHungUpMidwayFailsAloneAndRetryRecoversIt) {
    StartFour();
    const auto file = dir / "prog.bin";
    const auto bytes = Pattern(24000);
    WriteBytes(file, bytes);
    std::vector<std::string> args = PortArgs();
    args.insert(args.end(), {"--json", "--timeout", "3", "download", file.string()});

    {
        CtlProcess ctl(dir, args);
        // Index 2 is COM43; the other three downloads must finish untouched.
        HangUpMidway(2);
        const CtlRun run = ctl.Wait();
        EXPECT_EQ(run.exit, 74) << run.out << run.err;
        const json summary = run.OfType("summary").at(0);
        EXPECT_EQ(summary["ok"], 3);
        EXPECT_EQ(summary["failed"], 1);
        for (const json& p : summary["ports"]) {
            SCOPED_TRACE(p.dump());
            EXPECT_EQ(p["ok"], p["port"] != "COM43");
            if (p["port"] == "COM43") {
                EXPECT_EQ(p["exit"], 74);
                EXPECT_NE(p["message"].get<std::string>().find("hung up"), std::string::npos);
                EXPECT_LT(p["bytes"].get<uint64_t>(), bytes.size());
                EXPECT_GE(p["bytes"].get<uint64_t>(), 40u * 120u);
            } else {
                EXPECT_EQ(p["bytes"], bytes.size());
            }
        }
        for (size_t i : {0u, 1u, 3u}) EXPECT_TRUE(Holds(i, bytes)) << i;
        // Four distinct names show that the port that was cut had reported progress too.
        std::set<std::string> progressPorts;
        for (const json& p : run.OfType("progress")) progressPorts.insert(p["port"]);
        EXPECT_EQ(progressPorts.size(), 4u);
    }

    // Again, with retries: the module comes back and its download is started over.
    Replace(2);
    // Options go in front, leaving the command and its file at the end.
    args.insert(args.begin(), {"--retry", "3", "--retry-delay", "0.5"});
    CtlProcess ctl(dir, args);
    // The simulator was just replaced, so the wait counts packets of this run and not of the
    // previous one. The replacement below has to be up within the 0.5-second delay for the second
    // attempt to succeed.
    HangUpMidway(2);
    Replace(2);
    const CtlRun run = ctl.Wait();
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const json summary = run.OfType("summary").at(0);
    EXPECT_EQ(summary["ok"], 4);
    for (const json& p : summary["ports"])
        EXPECT_EQ(p["attempts"], p["port"] == "COM43" ? 2 : 1) << p.dump();
    EXPECT_FALSE(run.OfType("retry").empty());
    EXPECT_TRUE(Holds(2, bytes));
    // The count belongs to the newest simulator, which saw just the repeated download: one reset,
    // from the start.
    EXPECT_EQ(sims[2]->Download().resets, 1u);
}

TEST_F(ManyPortsTest, OneProcessPerPortAndThePortLockKeepsASecondOneOff) {
    StartSim(41, Paced());
    StartSim(42);
    const auto file = dir / "prog.bin";
    WriteBytes(file, Pattern(24000));
    CtlProcess first(dir, {"--port", "COM41", "download", file.string()});
    // Stored packets prove that the first process already holds COM41; without this wait the
    // second could get the port first.
    ASSERT_TRUE(
        sims[0]->WaitUntil([](const K4Module& m) { return m.Download().packetsStored >= 5; },
                           std::chrono::seconds(30)));
    const CtlRun second = Run({"--port", "COM41", "count"});
    // COM42 is free, so success here shows that the lock covers a port and not the whole program.
    const CtlRun other = Run({"--port", "COM42", "count"});
    const CtlRun firstRun = first.Wait();
    EXPECT_EQ(firstRun.exit, 0) << firstRun.err;
    EXPECT_EQ(second.exit, 75);
    EXPECT_NE(second.err.find("busy, held by k4ctl (pid"), std::string::npos) << second.err;
    EXPECT_EQ(other.exit, 0) << other.err;
}

}  // namespace
}  // namespace k4::test
