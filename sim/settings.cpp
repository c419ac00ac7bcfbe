#include "sim/settings.h"

#include <charconv>

#include "protocol/text.h"

namespace k4 {

namespace {

using T = SettingTakes;
using V = SettingValue;
using O = K4Module::Options;

bool SetImage(O& o, const V& v) {
    const size_t x = v.text.find_first_of("xX");
    if (x == std::string_view::npos)
        return false;
    const auto width = ParseSimNumber(v.text.substr(0, x), 1020);
    const auto height = ParseSimNumber(v.text.substr(x + 1), 1020);
    if (!width || !height ||
        !K4Module::ValidImageSize(static_cast<unsigned>(*width), static_cast<unsigned>(*height)))
        return false;
    o.imageWidth = static_cast<unsigned>(*width);
    o.imageHeight = static_cast<unsigned>(*height);
    return true;
}

bool SetMode(O& o, const V& v) {
    const int mode = EnrollModeFromName(v.text);
    if (mode < 0)
        return false;
    o.mode = mode;
    return true;
}

bool SetTimes(O& o, const V& v) {
    if (!K4Module::ValidCaptureTimes(static_cast<unsigned>(v.number)))
        return false;
    o.captureTimes = static_cast<unsigned>(v.number);
    return true;
}

bool SetBaud(O& o, const V& v) {
    if (!BaudRateOfCode(static_cast<unsigned>(v.number)))
        return false;
    o.baudCode = static_cast<uint8_t>(v.number);
    return true;
}

bool SetBaudConfirm(O& o, const V& v) {
    o.baudConfirmCode = static_cast<uint8_t>(v.number);
    // A control line replaces a refusal; the options --baud-fail and --baud-confirm combine.
    if (v.fromControl)
        o.baudFail = false;
    return true;
}

bool SetBaudOk(O& o, const V&) {
    o.baudFail = false;
    o.baudConfirmCode = 0;
    return true;
}

// clang-format off
const std::vector<SimSetting> kSettings = {
    {"--image", T::Text, "image", T::Text, 0, 0, SetImage,
     "--image WxH, multiples of 4, W x H at most 132094",
     "image WxH: multiples of 4, W x H at most 132094"},
    {"--seed", T::Number, "seed", T::Number, 0xFFFFFFFFu, 0,
     [](O& o, const V& v) { o.imageSeed = static_cast<uint32_t>(v.number); return true; },
     nullptr, "seed N"},
    {"--mode", T::Text, "mode", T::Text, 0, 0, SetMode,
     "--mode 1C3R|3C3R|2C2R|MOFN|1CNR|NCNR", "mode 1C3R|3C3R|2C2R|MOFN|1CNR|NCNR"},
    {"--times", T::Number, "times", T::Number, 20, 0, SetTimes, "--times 3..20", "times 3..20"},
    {"--capacity", T::Number, nullptr, T::Nothing, 65535, 0,
     [](O& o, const V& v) { o.capacity = static_cast<unsigned>(v.number); return true; },
     nullptr, nullptr},
    {"--wait", T::Number, "wait", T::Number, 3'600'000, 0,
     [](O& o, const V& v) { o.captureWait = std::chrono::milliseconds(v.number); return true; },
     nullptr, "wait MS"},
    {"--lift-check", T::Nothing, "liftcheck", T::OnOff, 0, 1,
     [](O& o, const V& v) { o.liftCheck = v.number != 0; return true; },
     nullptr, "liftcheck on|off"},
    {"--role-after-match", T::Nothing, "roleafter", T::OnOff, 0, 1,
     [](O& o, const V& v) { o.roleAfterMatch = v.number != 0; return true; },
     nullptr, "roleafter on|off"},
    {"--calibrate", T::Number, "calibrate", T::Number, 255, 0,
     [](O& o, const V& v) { o.calibrationResult = static_cast<uint8_t>(v.number); return true; },
     nullptr, "calibrate CODE (0..255)"},
    {"--no-verify", T::Nothing, "verify", T::OnOff, 0, 0,
     [](O& o, const V& v) { o.verifySupported = v.number != 0; return true; },
     nullptr, "verify on|off"},
    {"--verify-complement", T::Number, "verify complement", T::Number, 255, 0,
     [](O& o, const V& v) { o.verifyComplementMask = static_cast<uint8_t>(v.number); return true; },
     nullptr, "verify complement MASK (0..255)"},
    {"--baud", T::Number, nullptr, T::Nothing, 8, 0, SetBaud, "--baud 1..8", nullptr},
    {"--baud-confirm", T::Number, "baud confirm", T::Number, 255, 0, SetBaudConfirm,
     nullptr, "baud confirm CODE"},
    {"--baud-fail", T::Nothing, "baud fail", T::Nothing, 0, 1,
     [](O& o, const V& v) { o.baudFail = v.number != 0; return true; },
     nullptr, nullptr},
    {nullptr, T::Nothing, "baud ok", T::Nothing, 0, 0, SetBaudOk, nullptr, nullptr},
    {"--max-download", T::Number, nullptr, T::Nothing, 0x7FFFFFFFu, 0,
     [](O& o, const V& v) { o.maxDownload = static_cast<uint32_t>(v.number); return true; },
     nullptr, nullptr},
    {"--version-text", T::Text, nullptr, T::Nothing, 0, 0,
     [](O& o, const V& v) { o.versionPrefix = std::string(v.text); return true; },
     nullptr, nullptr},
};
// clang-format on

std::optional<uint64_t> OnOff(std::string_view w) {
    if (w == "on" || w == "1")
        return 1;
    if (w == "off" || w == "0")
        return 0;
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> ParseSimNumber(std::string_view text, uint64_t max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || ec != std::errc{} || p != text.data() + text.size() || v > max)
        return std::nullopt;
    return v;
}

std::optional<std::pair<unsigned, SimUser>> ParseSimUser(std::string_view number,
                                                         std::optional<std::string_view> role,
                                                         std::optional<std::string_view> finger) {
    const auto n = ParseSimNumber(number, 0xFFFF);
    const auto r = role ? ParseSimNumber(*role, 3) : std::optional<uint64_t>(1);
    const auto f = finger ? ParseSimNumber(*finger, 0xFFFFFFFFu) : n;
    if (!n || !r || !f || *n < 1 || *r < 1)
        return std::nullopt;
    return std::pair{static_cast<unsigned>(*n),
                     SimUser{static_cast<uint8_t>(*r), static_cast<uint32_t>(*f)}};
}

size_t ControlNameWords(const std::vector<std::string_view>& words, std::string_view name) {
    size_t n = 0;
    while (!name.empty()) {
        const size_t blank = name.find(' ');
        if (n >= words.size() || words[n] != name.substr(0, blank))
            return 0;
        ++n;
        name = blank == std::string_view::npos ? std::string_view() : name.substr(blank + 1);
    }
    return n;
}

const std::vector<SimSetting>& SimSettings() {
    return kSettings;
}

const SimSetting* SettingOfOption(std::string_view option) {
    for (const SimSetting& row : kSettings)
        if (row.option && option == row.option)
            return &row;
    return nullptr;
}

std::optional<uint64_t> OptionNumber(const char* option, const char* value, uint64_t max,
                                     std::string& error) {
    const auto n = value ? ParseSimNumber(value, max) : std::nullopt;
    if (!n)
        error =
            StrFormat("%s needs a number up to %llu", option, static_cast<unsigned long long>(max));
    return n;
}

std::string ApplySettingOption(const SimSetting& row, const char* value, K4Module::Options& options,
                               bool& used) {
    V v;
    used = row.optionTakes != T::Nothing;
    switch (row.optionTakes) {
        case T::Nothing:
        case T::OnOff:
            v.number = row.fixed;
            break;
        case T::Number: {
            std::string error;
            const auto n = OptionNumber(row.option, value, row.max, error);
            if (!n)
                return error;
            v.number = *n;
            break;
        }
        case T::Text:
            if (!value)
                return StrFormat("%s needs a value", row.option);
            v.text = value;
            break;
    }
    return row.set(options, v) ? std::string() : std::string(row.optionRefusal);
}

std::optional<std::string> ApplySettingLine(const std::vector<std::string_view>& words,
                                            K4Module::Options& options) {
    for (const SimSetting& row : kSettings) {
        const size_t n = row.control ? ControlNameWords(words, row.control) : 0;
        const bool takesValue = row.controlTakes != T::Nothing;
        if (n == 0 || words.size() != n + (takesValue ? 1 : 0))
            continue;
        V v;
        v.fromControl = true;
        std::optional<uint64_t> number = row.fixed;
        if (row.controlTakes == T::Number)
            number = ParseSimNumber(words[n], row.max);
        else if (row.controlTakes == T::OnOff)
            number = OnOff(words[n]);
        else if (row.controlTakes == T::Text)
            v.text = words[n];
        if (!number)
            return std::string(row.controlRefusal);
        v.number = *number;
        return row.set(options, v) ? std::string() : std::string(row.controlRefusal);
    }
    return std::nullopt;
}

}  // namespace k4
