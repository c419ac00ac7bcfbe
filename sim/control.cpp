/*
 * Turns a text line into one action on the simulated module. ApplyControl splits the line, offers
 * it first to the settings and then to the command table, where the first entry that fits in name
 * and word count runs. The handlers index their words without checking, because the table's
 * minimum count has already been tested. The same table yields the help text, which is why
 * settings have entries there that are never run.
 */
#include "sim/control.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/settings.h"

namespace k4 {

namespace {

using Words = std::vector<std::string_view>;

// The words are views into line, so they must not outlive it. A carriage return counts as a blank,
// so lines ending in CR LF work.
Words SplitWords(std::string_view line) {
    Words words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        // The word is empty only when the line ends in blanks.
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

ControlResult Ok(std::string text = "ok") {
    return {true, false, std::move(text)};
}
ControlResult Error(const std::string& why) {
    return {false, false, "error: " + why};
}

std::string Status(const K4Module& m) {
    const auto& o = m.Settings();
    const SimFinger f = m.Finger();
    std::string finger = f.kind == SimFinger::None   ? "none"
                         : f.kind == SimFinger::User ? std::to_string(f.id)
                                                     : "unknown";
    // snprintf cuts the text at 511 characters rather than run over the buffer.
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "mode %s, capture times %u, image %ux%u, finger %s, users %zu, baud %u%s, "
                  "wait %lld ms, lift check %s, calibration result 0x%02X, verify %s (mask "
                  "0x%02X), download %u of %u bytes%s",
                  EnrollModeName(o.mode), o.captureTimes, o.imageWidth, o.imageHeight,
                  finger.c_str(), m.Users().size(), BaudRateOfCode(m.BaudCode()),
                  o.baudFail ? " (changes refused)" : "",
                  static_cast<long long>(o.captureWait.count()), o.liftCheck ? "on" : "off",
                  o.calibrationResult, o.verifySupported ? "on" : "off", o.verifyComplementMask,
                  static_cast<unsigned>(m.Download().data.size()), m.Download().length,
                  m.Download().complete ? " (complete)" : "");
    return buf;
}

// The two keywords are tried before the number. User 0 is refused here, as the parser is given
// only an upper limit.
ControlResult Finger(K4Module& m, const Words& w) {
    if (w[1] == "none") {
        m.SetFinger(SimFinger::NoFinger());
    } else if (w[1] == "unknown") {
        m.SetFinger({SimFinger::Unknown, 0});
    } else if (auto u = ParseSimNumber(w[1], 0xFFFF); u && *u >= 1) {
        m.SetFinger(SimFinger::OfUser(static_cast<unsigned>(*u)));
    } else {
        return Error("finger N (1..65535), none or unknown");
    }
    return Ok();
}

ControlResult Fault(K4Module& m, const Words& w) {
    static constexpr std::pair<std::string_view, SimFault> faults[] = {
        {"noise", SimFault::Noise},
        {"badsum", SimFault::BadChecksum},
        {"drop", SimFault::Drop},
        {"hangup", SimFault::HangUp},
    };
    for (const auto& [name, fault] : faults) {
        if (w[1] == name) {
            m.InjectFault(fault);
            return Ok();
        }
    }
    return Error("fault noise|badsum|drop|hangup");
}

// Ok when word is a number up to max and act takes it; else the error usage.
template <class Act>
ControlResult WithNumber(std::string_view word, uint64_t max, const char* usage, Act act) {
    // act runs only for a valid number, and its refusal gives the same message as a bad number.
    const auto v = ParseSimNumber(word, max);
    return v && act(*v) ? Ok() : Error(usage);
}

ControlResult Result(K4Module& m, const Words& w) {
    return WithNumber(w[1], 255, "result CODE (0..255)", [&](uint64_t v) {
        m.ForceResult(static_cast<uint8_t>(v));
        return true;
    });
}

// w[0] and w[1] are "user" and "add", so the number is w[2], the role w[3] and the finger w[4].
// More than five words are refused here, not by the table, so that the answer shows the usage. A
// user whom the module does not accept gets that message too.
ControlResult AddUser(K4Module& m, const Words& w) {
    const size_t n = w.size();
    const auto user = n <= 5 ? ParseSimUser(w[2], n >= 4 ? std::optional(w[3]) : std::nullopt,
                                            n >= 5 ? std::optional(w[4]) : std::nullopt)
                             : std::nullopt;
    if (!user || !m.AddUser(user->first, user->second.role, user->second.finger))
        return Error("user add N ROLE [FINGER]: a new user 1..65535, role 1..3");
    return Ok();
}

// A word that is not a number, or one above 65535, is answered like a user who does not exist.
ControlResult RemoveUser(K4Module& m, const Words& w) {
    return WithNumber(w[2], 0xFFFF, "no such user",
                      [&](uint64_t u) { return m.RemoveUser(static_cast<unsigned>(u)); });
}

// The answer has a line for the count and one more for each user, so a client must be ready for
// several lines.
ControlResult ListUsers(K4Module& m, const Words&) {
    std::string text = std::to_string(m.Users().size()) + " users";
    for (const auto& [number, u] : m.Users())
        text += "\n  " + std::to_string(number) + " role " + std::to_string(u.role) + " finger " +
                std::to_string(u.finger);
    return Ok(text);
}

// The number is not compared with the stored users here.
ControlResult Role(K4Module& m, const Words& w) {
    return WithNumber(w[1], 0xFFFF, "role N", [&](uint64_t u) {
        m.SendUserRole(static_cast<unsigned>(u));
        return true;
    });
}

// The table demands exactly five words, so w[1] to w[4] exist. All four are parsed before the
// frame is sent.
ControlResult Send(K4Module& m, const Words& w) {
    uint8_t v[4];
    for (int i = 0; i < 4; ++i) {
        auto x = ParseSimNumber(w[i + 1], 255);
        if (!x)
            return Error("send CODE P1 P2 P3 (bytes)");
        v[i] = static_cast<uint8_t>(*x);
    }
    m.SendFrame(v[0], v[1], v[2], v[3]);
    return Ok();
}

// Bytes are collected first and sent together, so one bad word means that nothing is sent. The
// pairs may be joined or apart: "0x0A1B 2c" sends 0A 1B 2C.
ControlResult Raw(K4Module& m, const Words& w) {
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i < w.size(); ++i) {
        std::string_view h = w[i];
        // A bare "0x" keeps its prefix and then fails as a pair, since "x" is no digit; without
        // the size check it would pass as an empty word.
        if (h.size() > 2 && (h.substr(0, 2) == "0x" || h.substr(0, 2) == "0X"))
            h.remove_prefix(2);
        if (h.size() % 2)
            return Error("raw HEX...: pairs of hexadecimal digits");
        for (size_t k = 0; k < h.size(); k += 2) {
            uint8_t b = 0;
            auto [p, ec] = std::from_chars(h.data() + k, h.data() + k + 2, b, 16);
            // The end pointer is compared because from_chars accepts a valid start: "1g" would
            // otherwise be read as 1.
            if (ec != std::errc{} || p != h.data() + k + 2)
                return Error("raw HEX...: pairs of hexadecimal digits");
            bytes.push_back(b);
        }
    }
    m.SendRaw(bytes);
    return Ok();
}

ControlResult Quit(K4Module&, const Words&) {
    return {true, true, "bye"};
}

// The control lines in the order of the help. A command is taken by a line that starts with its
// name and has minWords to maxWords words; an entry with no run stands for a setting, which
// sim/settings.cpp reads and whose help lines it holds.
struct Command {
    // May be two words, as in "user add".
    const char* name;
    // Both limits count the words of the name: "user del" with its number is 3.
    size_t minWords = 0, maxWords = 0;
    ControlResult (*run)(K4Module& m, const Words& w) = nullptr;
    // Null adds nothing to the help, as for "exit", which works like "quit".
    const char* help = nullptr;
};

// No upper limit on the words.
constexpr size_t ANY = SIZE_MAX;

// The order matters twice: it is the order of the help, and the first fitting entry wins. The
// "baud" entry with a run is reached only by lines that the settings did not take, so it can
// answer with the usage.
const Command kCommands[] = {
    {"finger", 2, 2, Finger,
     "  finger N|none|unknown   put user N's finger, no finger or a stranger's on the sensor\n"},
    {"lift", 1, 1,
     [](K4Module& m, const Words&) {
         m.LiftFinger();
         return Ok();
     },
     "  lift                    lift the finger and place it again\n"},
    {"fault", 2, 2, Fault,
     "  fault noise|badsum|drop|hangup\n"
     "                          the next reply gets stray bytes before it, a wrong check\n"
     "                          byte, is not sent, or is cut half-way by a hang-up\n"},
    {"result", 2, 2, Result,
     "  result CODE             the next reply fails with this result code\n"},
    {"clear", 1, 1,
     [](K4Module& m, const Words&) {
         m.ClearFaults();
         return Ok();
     },
     "  clear                   forget pending faults and results\n"},
    {"image"},
    {"seed"},
    {"mode"},
    {"times"},
    {"wait"},
    {"liftcheck"},
    {"calibrate"},
    {"verify"},
    {"verify complement"},
    {"baud ok"},  // the help of "baud ok", "baud fail" and "baud confirm CODE"
    // Any other baud line:
    {"baud", 2, ANY, [](K4Module&, const Words&) { return Error("baud ok|fail|confirm CODE"); }},
    {"roleafter"},
    {"user add", 3, ANY, AddUser,
     "  user add N ROLE [FINGER]  store a user (the finger defaults to N)\n"},
    {"user del", 3, 3, RemoveUser, "  user del N              remove a user\n"},
    {"users", 1, 1, ListUsers, "  users                   list the users\n"},
    {"role", 2, 2, Role, "  role N                  send a user-role reply 0x0A for user N\n"},
    {"record", 1, 1,
     [](K4Module& m, const Words&) {
         m.SendFeatureRecord();
         return Ok();
     },
     "  record                  send a feature record 0x2E of the finger on the sensor\n"},
    {"send", 5, 5, Send, "  send CODE P1 P2 P3      send a frame\n"},
    {"raw", 2, ANY, Raw, "  raw HEX...              send bytes as they stand\n"},
    {"status", 1, ANY, [](K4Module& m, const Words&) { return Ok(Status(m)); },
     "  status                  show the settings\n"},
    {"quit", 1, ANY, Quit, "  quit                    stop\n"},
    {"exit", 1, ANY, Quit},
    {"help", 1, ANY, [](K4Module&, const Words&) { return Ok(ControlHelp()); }},
};

}  // namespace

// The text is put together on the first call and kept in a static, so the pointer stays valid for
// later use. A settings name that is not found adds no lines.
const char* ControlHelp() {
    static const std::string help = [] {
        std::string text;
        for (const Command& c : kCommands) {
            const SimSetting* setting = c.run ? nullptr : SettingOfControl(c.name);
            if (const char* lines = setting ? setting->controlHelp : c.help)
                text += lines;
        }
        return text;
    }();
    return help.c_str();
}

// An empty line succeeds with an empty text, which the control socket sends as no answer at all.
ControlResult ApplyControl(K4Module& m, std::string_view line) {
    const Words w = SplitWords(line);
    if (w.empty())
        return Ok("");
    // Three outcomes: no value means the line is not a setting and the table is tried, an empty
    // string means it was applied, and any other text is the reason for refusing it.
    if (const auto setting = ApplySettingLine(w, m.Settings()))
        return setting->empty() ? Ok() : Error(*setting);
    // A wrong word count is passed over like a wrong name, so "lift now", with two words where one
    // is allowed, ends as an unknown command.
    for (const Command& c : kCommands)
        if (c.run && ControlNameWords(w, c.name) && w.size() >= c.minWords &&
            w.size() <= c.maxWords)
            return c.run(m, w);
    return Error("unknown command \"" + std::string(line) + "\" (try help)");
}

}  // namespace k4
