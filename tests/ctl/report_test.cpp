// --report FILE: a record of every port's run, as JSON or as a JUnit file, written whole or not
// at all, also when a signal stops the run.
#include <signal.h>

#include <map>
#include <regex>

#include "tests/ctl/ctl_fixture.h"

namespace k4::test {
namespace {

using namespace std::chrono_literals;

class ReportTest : public CtlTest {};

// A small check of XML 1.0 well-formedness, enough for a report: one root, every tag closed in
// order, attributes quoted, only the five named references and numeric ones, no '<' or '&'
// loose in text. Collects each element's attributes, unescaped, in document order.
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
};

bool Unescape(const std::string& raw, std::string& out) {
    static const std::map<std::string, std::string> named = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '<')
            return false;
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const size_t end = raw.find(';', i);
        if (end == std::string::npos)
            return false;
        const std::string ref = raw.substr(i + 1, end - i - 1);
        if (named.count(ref)) {
            out += named.at(ref);
        } else if (ref.size() > 1 && ref[0] == '#') {
            const long code = std::strtol(ref.c_str() + 1, nullptr, 10);
            if (code != 9 && code != 10 && code != 13)
                return false;
            out += static_cast<char>(code);
        } else {
            return false;
        }
        i = end;
    }
    return true;
}

bool ParseXml(const std::string& text, std::vector<XmlElement>& elements, std::string& why) {
    std::vector<std::string> open;
    size_t i = text.rfind("<?xml", 0) == 0 ? text.find("?>") + 2 : 0;
    bool rootSeen = false;
    while (i < text.size()) {
        const size_t lt = text.find('<', i);
        std::string loose;
        if (!Unescape(text.substr(i, lt == std::string::npos ? std::string::npos : lt - i), loose))
            return why = "bad text near " + std::to_string(i), false;
        if (open.empty() && loose.find_first_not_of(" \n") != std::string::npos)
            return why = "text outside the root", false;
        if (lt == std::string::npos)
            break;
        const size_t gt = text.find('>', lt);
        if (gt == std::string::npos)
            return why = "a tag is not closed", false;
        std::string tag = text.substr(lt + 1, gt - lt - 1);
        i = gt + 1;
        if (tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1))
                return why = "</" + tag.substr(1) + "> closes nothing open", false;
            open.pop_back();
            continue;
        }
        const bool empty = tag.back() == '/';
        if (empty)
            tag.pop_back();
        if (open.empty() && rootSeen)
            return why = "a second root", false;
        rootSeen = true;
        XmlElement e;
        size_t at = tag.find_first_of(" \n");
        e.name = tag.substr(0, at);
        while (at != std::string::npos &&
               (at = tag.find_first_not_of(" \n", at)) != std::string::npos) {
            const size_t eq = tag.find('=', at);
            if (eq == std::string::npos || eq + 1 >= tag.size() || tag[eq + 1] != '"')
                return why = "an attribute without a quoted value in <" + e.name + ">", false;
            const size_t close = tag.find('"', eq + 2);
            if (close == std::string::npos)
                return why = "an attribute's quote is not closed", false;
            std::string value;
            if (!Unescape(tag.substr(eq + 2, close - eq - 2), value))
                return why = "a bad attribute value in <" + e.name + ">", false;
            if (!e.attributes.emplace(tag.substr(at, eq - at), value).second)
                return why = "an attribute twice", false;
            at = close + 1;
        }
        elements.push_back(e);
        if (!empty)
            open.push_back(e.name);
    }
    if (!open.empty())
        return why = "<" + open.back() + "> is not closed", false;
    return true;
}

json ReadJson(const std::filesystem::path& path) {
    return json::parse(ReadText(path), nullptr, false);
}

TEST_F(ReportTest, AJsonRecordForEachPortOfATray) {
    StartSim(41);
    SimPtyOptions refusing;
    refusing.module.maxDownload = 60;  // refuses the file
    StartSim(42, refusing);
    // 56 bytes: the digest's padding takes a second block.
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    WriteBytes(dir / "abc.bin", std::vector<uint8_t>(text.begin(), text.end()));
    const auto report = dir / "run.json";
    const CtlRun run = Run({"--ports", "COM41,COM42", "--report", report.string(), "download",
                            (dir / "abc.bin").string()});
    EXPECT_EQ(run.exit, 65) << run.err;
    const json j = ReadJson(report);
    ASSERT_TRUE(j.is_object()) << ReadText(report);
    EXPECT_EQ(j["exit"], 65);
    EXPECT_NE(j["command"].get<std::string>().find("download"), std::string::npos);
    ASSERT_EQ(j["ports"].size(), 2u);
    for (const json& p : j["ports"]) {
        SCOPED_TRACE(p.dump());
        const bool good = p["port"] == "COM41";
        EXPECT_EQ(p["exit"], good ? 0 : 65);
        EXPECT_EQ(p["device"], sims[good ? 0 : 1]->DevicePath());
        EXPECT_EQ(p["file"]["name"], (dir / "abc.bin").string());
        EXPECT_EQ(p["file"]["size"], 56);
        EXPECT_EQ(p["file"]["sha256"],
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        EXPECT_EQ(p["file"]["xor_digest"].get<std::string>().size(), 16u);
        EXPECT_EQ(p["verify"], good ? json("verified") : json());
        ASSERT_EQ(p["attempts"].size(), 1u);
        EXPECT_EQ(p["attempts"][0].contains("cause"), !good);
        EXPECT_EQ(p.contains("message"), !good);
        EXPECT_LE(p["start"].get<std::string>(), p["end"].get<std::string>());
        EXPECT_TRUE(p.contains("usb_id") && p.contains("serial") && p.contains("by_id") &&
                    p.contains("version_before") && p.contains("version_after"));
    }
    // ISO 8601 in UTC.
    EXPECT_TRUE(std::regex_match(j["start"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << j["start"];
}

// Port names and messages with <, &, " and ' stay text in the JUnit file.
TEST_F(ReportTest, JunitFileIsWellFormedWithAFailureForEachFailingPort) {
    StartSim(41);
    const std::string odd = "/dev/no<&\"'>port";
    const auto report = dir / "run.xml";
    const CtlRun run =
        Run({"--port", "COM41", "--port", odd, "--report", report.string(), "count"});
    EXPECT_EQ(run.exit, 69) << run.err;
    std::vector<XmlElement> elements;
    std::string why;
    ASSERT_TRUE(ParseXml(ReadText(report), elements, why)) << why << "\n" << ReadText(report);
    std::map<std::string, const XmlElement*> cases;
    size_t failures = 0;
    std::string failedCase;
    for (const XmlElement& e : elements) {
        if (e.name == "testcase") {
            cases[e.attributes.at("name")] = &e;
            failedCase = e.attributes.at("name");
        }
        if (e.name == "failure") {
            ++failures;
            EXPECT_EQ(failedCase, odd);
            EXPECT_FALSE(e.attributes.at("message").empty());
        }
    }
    EXPECT_EQ(elements.at(0).name, "testsuites");
    EXPECT_EQ(elements.at(0).attributes.at("tests"), "2");
    EXPECT_EQ(elements.at(0).attributes.at("failures"), "1");
    EXPECT_EQ(cases.size(), 2u);
    EXPECT_TRUE(cases.count("COM41") && cases.count(odd));
    EXPECT_EQ(failures, 1u);
}

// A run stopped by a signal still leaves a whole report, with what each module was left with.
TEST_F(ReportTest, AStoppedRunStillWritesItsReport) {
    SimPtyOptions paced;
    paced.pace = true;
    SimOnPty& sim = StartSim(41, paced);
    WriteBytes(dir / "prog.bin", Pattern(200000));
    const auto report = dir / "run.json";
    CtlProcess ctl(dir, {"--port", "COM41", "--report", report.string(), "download",
                         (dir / "prog.bin").string()});
    ASSERT_TRUE(sim.WaitUntil([](const K4Module& m) { return m.Download().packetsStored >= 20; },
                              std::chrono::seconds(30)));
    ASSERT_EQ(kill(ctl.Pid(), SIGTERM), 0);
    const CtlRun run = ctl.Wait();
    EXPECT_EQ(run.exit, 143) << run.err;
    const json j = ReadJson(report);
    ASSERT_TRUE(j.is_object()) << ReadText(report);
    EXPECT_EQ(j["exit"], 143);
    EXPECT_EQ(j["stopped_by"], "SIGTERM");
    ASSERT_EQ(j["ports"].size(), 1u);
    EXPECT_NE(
        j["ports"][0]["message"].get<std::string>().find("stopped by SIGTERM: interrupted after"),
        std::string::npos)
        << j.dump();
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename().string().find("run.json."), std::string::npos)
            << "a temporary file stayed: " << entry.path();
}

// A run that ends before any port is opened replaces the report of the run before it: a station
// that reads the file after each run never takes an earlier run's records for this one's.
TEST_F(ReportTest, ARunThatEndsBeforeAnyPortStillReplacesTheReport) {
    StartSim(41);
    const std::string steps = "count\nled --period 3s\n";
    WriteBytes(dir / "bad.steps", std::vector<uint8_t>(steps.begin(), steps.end()));
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after --report
        int exit;
        const char* said;  // in the run's message
    };
    const std::vector<Case> cases = {
        {"no such file to download",
         {"--port", "COM41", "download", (dir / "none.bin").string()},
         66,
         "none.bin"},
        {"a batch with a wrong line",
         {"--port", "COM41", "batch", (dir / "bad.steps").string()},
         64,
         "line 2"},
        {"a trace folder that is not there",
         {"--port", "COM41", "--trace-dir", (dir / "nowhere").string(), "count"},
         73,
         "nowhere"},
        {"a port named twice", {"--port", "COM41", "--port", "COM41", "count"}, 64, "twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"run.json", "run.xml"}) {
            const auto report = dir / name;
            std::vector<std::string> args = {"--report", report.string()};
            ASSERT_EQ(Run({"--report", report.string(), "--port", "COM41", "count"}).exit, 0);
            args.insert(args.end(), c.args.begin(), c.args.end());
            const CtlRun run = Run(args);
            EXPECT_EQ(run.exit, c.exit) << run.err;
            const std::string text = ReadText(report);
            if (report.extension() == ".json") {
                const json j = json::parse(text, nullptr, false);
                ASSERT_TRUE(j.is_object()) << text;
                EXPECT_EQ(j["exit"], c.exit);
                EXPECT_TRUE(j["ports"].empty()) << text;
                EXPECT_NE(j.value("message", "").find(c.said), std::string::npos) << text;
            } else {
                std::vector<XmlElement> elements;
                std::string why;
                ASSERT_TRUE(ParseXml(text, elements, why)) << why << "\n" << text;
                EXPECT_EQ(elements.at(0).attributes.at("tests"), "1") << text;
                EXPECT_EQ(elements.at(0).attributes.at("failures"), "1") << text;
                size_t failures = 0;
                for (const XmlElement& e : elements)
                    if (e.name == "failure") {
                        ++failures;
                        EXPECT_NE(e.attributes.at("message").find(c.said), std::string::npos);
                        EXPECT_EQ(e.attributes.at("type"), "exit " + std::to_string(c.exit));
                    }
                EXPECT_EQ(failures, 1u) << text;
            }
        }
    }
}

// The report's name and place are checked before any port is opened.
TEST_F(ReportTest, AReportThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    StartSim(41);
    struct Case {
        std::string report;
        int exit;
    };
    for (const Case& c : {Case{(dir / "run.txt").string(), 64},
                          Case{(dir / "missing" / "run.json").string(), 73}}) {
        SCOPED_TRACE(c.report);
        const CtlRun run = Run({"--port", "COM41", "--report", c.report, "delete", "--all"});
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(Run({"--port", "COM41", "count"}).out, "COM41: users: 2\n");
}

}  // namespace
}  // namespace k4::test
