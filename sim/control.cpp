#include "sim/control.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

namespace k4 {

namespace {

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

std::optional<uint64_t> Number(std::string_view w, uint64_t max) {
    int base = 10;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        w.remove_prefix(2);
        base = 16;
    }
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
    if (ec != std::errc{} || p != w.data() + w.size() || w.empty() || v > max)
        return std::nullopt;
    return v;
}

std::optional<bool> OnOff(std::string_view w) {
    if (w == "on" || w == "1")
        return true;
    if (w == "off" || w == "0")
        return false;
    return std::nullopt;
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

}  // namespace

const char* ControlHelp() {
    return "  finger N|none|unknown   put user N's finger, no finger or a stranger's on the "
           "sensor\n"
           "  lift                    lift the finger and place it again\n"
           "  fault noise|badsum|drop|hangup\n"
           "                          the next reply gets stray bytes before it, a wrong check\n"
           "                          byte, is not sent, or is cut half-way by a hang-up\n"
           "  result CODE             the next reply fails with this result code\n"
           "  clear                   forget pending faults and results\n"
           "  image WxH               image size (multiples of 4, at most 132,094 pixels)\n"
           "  seed N                  seed of the synthetic images\n"
           "  mode 1C3R|3C3R|2C2R|MOFN|1CNR|NCNR\n"
           "  times N                 captures of a MOFN, 1CNR or NCNR enrollment (3..20)\n"
           "  wait MS                 how long a capture waits for a finger\n"
           "  liftcheck on|off        a repeated capture needs the finger lifted (else 0x17)\n"
           "  calibrate CODE          result of the calibration reply (0 = success)\n"
           "  verify on|off           answer the download verify with the digest, or refuse\n"
           "  verify complement MASK  send digest byte j complemented when bit j is set\n"
           "  baud ok|fail|confirm CODE\n"
           "                          accept baud changes, refuse them, or confirm another code\n"
           "  roleafter on|off        follow a 1:1 hit with a user-role reply 0x0A\n"
           "  user add N ROLE [FINGER]  store a user (the finger defaults to N)\n"
           "  user del N              remove a user\n"
           "  users                   list the users\n"
           "  role N                  send a user-role reply 0x0A for user N\n"
           "  record                  send a feature record 0x2E of the finger on the sensor\n"
           "  send CODE P1 P2 P3      send a frame\n"
           "  raw HEX...              send bytes as they stand\n"
           "  status                  show the settings\n"
           "  quit                    stop\n";
}

ControlResult ApplyControl(K4Module& m, std::string_view line) {
    const auto w = Words(line);
    if (w.empty())
        return Ok("");
    const std::string_view cmd = w[0];
    const size_t n = w.size();

    if (cmd == "quit" || cmd == "exit")
        return {true, true, "bye"};
    if (cmd == "help")
        return Ok(ControlHelp());
    if (cmd == "status")
        return Ok(Status(m));
    if (cmd == "finger" && n == 2) {
        if (w[1] == "none") {
            m.SetFinger(SimFinger::NoFinger());
        } else if (w[1] == "unknown") {
            m.SetFinger({SimFinger::Unknown, 0});
        } else if (auto u = Number(w[1], 0xFFFF); u && *u >= 1) {
            m.SetFinger(SimFinger::OfUser(static_cast<unsigned>(*u)));
        } else {
            return Error("finger N (1..65535), none or unknown");
        }
        return Ok();
    }
    if (cmd == "lift" && n == 1) {
        m.LiftFinger();
        return Ok();
    }
    if (cmd == "fault" && n == 2) {
        if (w[1] == "noise")
            m.InjectFault(SimFault::Noise);
        else if (w[1] == "badsum")
            m.InjectFault(SimFault::BadChecksum);
        else if (w[1] == "drop")
            m.InjectFault(SimFault::Drop);
        else if (w[1] == "hangup")
            m.InjectFault(SimFault::HangUp);
        else
            return Error("fault noise|badsum|drop|hangup");
        return Ok();
    }
    if (cmd == "result" && n == 2) {
        auto v = Number(w[1], 255);
        if (!v)
            return Error("result CODE (0..255)");
        m.ForceResult(static_cast<uint8_t>(*v));
        return Ok();
    }
    if (cmd == "clear" && n == 1) {
        m.ClearFaults();
        return Ok();
    }
    if (cmd == "image" && n == 2) {
        const size_t x = w[1].find_first_of("xX");
        auto width = x == std::string_view::npos ? std::nullopt : Number(w[1].substr(0, x), 1020);
        auto height = x == std::string_view::npos ? std::nullopt : Number(w[1].substr(x + 1), 1020);
        if (!width || !height ||
            !m.SetImageSize(static_cast<unsigned>(*width), static_cast<unsigned>(*height)))
            return Error("image WxH: multiples of 4, W x H at most 132094");
        return Ok();
    }
    if (cmd == "seed" && n == 2) {
        auto v = Number(w[1], 0xFFFFFFFFu);
        if (!v)
            return Error("seed N");
        m.Settings().imageSeed = static_cast<uint32_t>(*v);
        return Ok();
    }
    if (cmd == "mode" && n == 2) {
        const int mode = EnrollModeFromName(w[1]);
        if (mode < 0)
            return Error("mode 1C3R|3C3R|2C2R|MOFN|1CNR|NCNR");
        m.SetMode(mode);
        return Ok();
    }
    if (cmd == "times" && n == 2) {
        auto v = Number(w[1], 20);
        if (!v || !m.SetCaptureTimes(static_cast<unsigned>(*v)))
            return Error("times 3..20");
        return Ok();
    }
    if (cmd == "wait" && n == 2) {
        auto v = Number(w[1], 3'600'000);
        if (!v)
            return Error("wait MS");
        m.Settings().captureWait = std::chrono::milliseconds(*v);
        return Ok();
    }
    if (cmd == "liftcheck" && n == 2) {
        auto v = OnOff(w[1]);
        if (!v)
            return Error("liftcheck on|off");
        m.Settings().liftCheck = *v;
        return Ok();
    }
    if (cmd == "roleafter" && n == 2) {
        auto v = OnOff(w[1]);
        if (!v)
            return Error("roleafter on|off");
        m.Settings().roleAfterMatch = *v;
        return Ok();
    }
    if (cmd == "calibrate" && n == 2) {
        auto v = Number(w[1], 255);
        if (!v)
            return Error("calibrate CODE (0..255)");
        m.Settings().calibrationResult = static_cast<uint8_t>(*v);
        return Ok();
    }
    if (cmd == "verify" && n == 2) {
        auto v = OnOff(w[1]);
        if (!v)
            return Error("verify on|off");
        m.Settings().verifySupported = *v;
        return Ok();
    }
    if (cmd == "verify" && n == 3 && w[1] == "complement") {
        auto v = Number(w[2], 255);
        if (!v)
            return Error("verify complement MASK (0..255)");
        m.Settings().verifyComplementMask = static_cast<uint8_t>(*v);
        return Ok();
    }
    if (cmd == "baud" && n >= 2) {
        auto& o = m.Settings();
        if (w[1] == "ok" && n == 2) {
            o.baudFail = false;
            o.baudConfirmCode = 0;
            return Ok();
        }
        if (w[1] == "fail" && n == 2) {
            o.baudFail = true;
            return Ok();
        }
        if (w[1] == "confirm" && n == 3) {
            auto v = Number(w[2], 255);
            if (!v)
                return Error("baud confirm CODE");
            o.baudConfirmCode = static_cast<uint8_t>(*v);
            o.baudFail = false;
            return Ok();
        }
        return Error("baud ok|fail|confirm CODE");
    }
    if (cmd == "user" && n >= 3 && w[1] == "add") {
        auto u = Number(w[2], 0xFFFF);
        auto role = n >= 4 ? Number(w[3], 3) : std::optional<uint64_t>(1);
        auto finger = n >= 5 ? Number(w[4], 0xFFFFFFFFu) : u;
        if (n > 5 || !u || !role || !finger ||
            !m.AddUser(static_cast<unsigned>(*u), static_cast<uint8_t>(*role),
                       static_cast<uint32_t>(*finger)))
            return Error("user add N ROLE [FINGER]: a new user 1..65535, role 1..3");
        return Ok();
    }
    if (cmd == "user" && n == 3 && w[1] == "del") {
        auto u = Number(w[2], 0xFFFF);
        if (!u || !m.RemoveUser(static_cast<unsigned>(*u)))
            return Error("no such user");
        return Ok();
    }
    if (cmd == "users" && n == 1) {
        std::string text = std::to_string(m.Users().size()) + " users";
        for (const auto& [number, u] : m.Users())
            text += "\n  " + std::to_string(number) + " role " + std::to_string(u.role) +
                    " finger " + std::to_string(u.finger);
        return Ok(text);
    }
    if (cmd == "role" && n == 2) {
        auto u = Number(w[1], 0xFFFF);
        if (!u)
            return Error("role N");
        m.SendUserRole(static_cast<unsigned>(*u));
        return Ok();
    }
    if (cmd == "record" && n == 1) {
        m.SendFeatureRecord();
        return Ok();
    }
    if (cmd == "send" && n == 5) {
        uint8_t v[4];
        for (int i = 0; i < 4; ++i) {
            auto x = Number(w[i + 1], 255);
            if (!x)
                return Error("send CODE P1 P2 P3 (bytes)");
            v[i] = static_cast<uint8_t>(*x);
        }
        m.SendFrame(v[0], v[1], v[2], v[3]);
        return Ok();
    }
    if (cmd == "raw" && n >= 2) {
        std::vector<uint8_t> bytes;
        for (size_t i = 1; i < n; ++i) {
            std::string_view h = w[i];
            if (h.size() > 2 && (h.substr(0, 2) == "0x" || h.substr(0, 2) == "0X"))
                h.remove_prefix(2);
            if (h.size() % 2)
                return Error("raw HEX...: pairs of hexadecimal digits");
            for (size_t k = 0; k < h.size(); k += 2) {
                uint8_t b = 0;
                auto [p, ec] = std::from_chars(h.data() + k, h.data() + k + 2, b, 16);
                if (ec != std::errc{} || p != h.data() + k + 2)
                    return Error("raw HEX...: pairs of hexadecimal digits");
                bytes.push_back(b);
            }
        }
        m.SendRaw(bytes);
        return Ok();
    }
    return Error("unknown command \"" + std::string(line) + "\" (try help)");
}

}  // namespace k4
