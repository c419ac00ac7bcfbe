/*
 * Turns k4sim command-line options and control lines into changes of a K4Module::Options, both
 * driven by one table whose rows hold a setting's names, the kind and range of its value, its
 * setter and its messages. For an option, SettingOfOption finds the row and ApplySettingOption
 * applies it; a control line goes to ApplySettingLine, which searches the table itself. Both paths
 * check the raw text against the row, pack the result into a SettingValue and call the row's
 * setter, which can still refuse it. The table is const, so the only state changed is the Options
 * object the caller passes in.
 */
#include "sim/settings.h"

#include <charconv>

#include "base/format.h"

namespace k4 {

namespace {

using T = SettingTakes;
using V = SettingValue;
using O = K4Module::Options;

// A field set from a number that parsed within its row's range.
template <class Field>
bool Set(Field& field, uint64_t number) {
    // The cast narrows without a check, so a row's max must fit the field it sets. Rows without a
    // max get 0 or 1 here, from their fixed value or from OnOff.
    field = static_cast<Field>(number);
    return true;
}

// Both sides are parsed and checked before either field is written, so a refused size leaves the
// old one whole.
bool SetImage(O& o, const V& v) {
    const size_t x = v.text.find_first_of("xX");
    // The split is at the first x, so "160x160" gives 160 and 160. A hexadecimal width can't be
    // written: "0x10x20" splits into "0" and "10x20", and the second part fails to parse.
    if (x == std::string_view::npos)
        return false;
    const auto width = ParseSimNumber(v.text.substr(0, x), 1020);
    const auto height = ParseSimNumber(v.text.substr(x + 1), 1020);
    // The parser's limit of 1020 bounds each side alone; rules that need both sides together are
    // left to ValidImageSize. The null tests must come first, since the values are dereferenced
    // after them.
    if (!width || !height ||
        !K4Module::ValidImageSize(static_cast<unsigned>(*width), static_cast<unsigned>(*height)))
        return false;
    o.imageWidth = static_cast<unsigned>(*width);
    o.imageHeight = static_cast<unsigned>(*height);
    return true;
}

bool SetMode(O& o, const V& v) {
    const int mode = EnrollModeFromName(v.text);
    // A negative result marks an unknown name, so it must not reach o.mode.
    if (mode < 0)
        return false;
    o.mode = mode;
    return true;
}

// The row's max of 20 is applied by the parser, before this runs. "--times 25" therefore gets the
// message about a number up to 20, while a value refused here gets the row's own refusal text.
bool SetTimes(O& o, const V& v) {
    if (!K4Module::ValidCaptureTimes(static_cast<unsigned>(v.number)))
        return false;
    o.captureTimes = static_cast<unsigned>(v.number);
    return true;
}

bool SetBaud(O& o, const V& v) {
    // A rate of 0 means the code stands for no line rate. The row's max of 8 keeps the later cast
    // to uint8_t lossless.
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

// Undoes both "baud fail" and "baud confirm". Both fields need the reset, because "baud fail"
// leaves an earlier confirm code in place and clearing the refusal alone would bring that code
// back into effect.
bool SetBaudOk(O& o, const V&) {
    o.baudFail = false;
    o.baudConfirmCode = 0;
    return true;
}

// In the order of k4sim --help. The help texts are the rows' lines there and in the control
// help (sim/control.cpp places them), as printed.
const std::vector<SimSetting> kSettings = {
    {.option = "--image",
     .optionTakes = T::Text,
     .control = "image",
     .controlTakes = T::Text,
     .set = SetImage,
     .optionRefusal = "--image WxH, multiples of 4, W x H at most 132094",
     .controlRefusal = "image WxH: multiples of 4, W x H at most 132094",
     .optionHelp =
         "  --image WxH              image size, multiples of 4, W x H <= 132094 (default "
         "160x160)\n",
     .controlHelp = "  image WxH               image size (multiples of 4, at most 132,094 "
                    "pixels)\n"},
    {.option = "--seed",
     .optionTakes = T::Number,
     .control = "seed",
     .controlTakes = T::Number,
     .max = 0xFFFFFFFFu,
     .set = [](O& o, const V& v) { return Set(o.imageSeed, v.number); },
     .controlRefusal = "seed N",
     .optionHelp = "  --seed N                 seed of the synthetic images (default 1)\n",
     .controlHelp = "  seed N                  seed of the synthetic images\n"},
    {.option = "--mode",
     .optionTakes = T::Text,
     .control = "mode",
     .controlTakes = T::Text,
     .set = SetMode,
     .optionRefusal = "--mode 1C3R|3C3R|2C2R|MOFN|1CNR|NCNR",
     .controlRefusal = "mode 1C3R|3C3R|2C2R|MOFN|1CNR|NCNR",
     .optionHelp =
         "  --mode M                 enrollment mode 1C3R, 3C3R, 2C2R, MOFN, 1CNR or NCNR\n"
         "                           (default 1C3R)\n",
     .controlHelp = "  mode 1C3R|3C3R|2C2R|MOFN|1CNR|NCNR\n"},
    {.option = "--times",
     .optionTakes = T::Number,
     .control = "times",
     .controlTakes = T::Number,
     .max = 20,
     .set = SetTimes,
     .optionRefusal = "--times 3..20",
     .controlRefusal = "times 3..20",
     .optionHelp = "  --times N                captures of a MOFN, 1CNR or NCNR enrollment, 3..20 "
                   "(default 3)\n",
     .controlHelp = "  times N                 captures of a MOFN, 1CNR or NCNR enrollment "
                    "(3..20)\n"},
    {.option = "--capacity",
     .optionTakes = T::Number,
     .max = 65535,
     .set = [](O& o, const V& v) { return Set(o.capacity, v.number); },
     .optionHelp = "  --capacity N             users the store holds (default 1000)\n"},
    {.option = "--wait",
     .optionTakes = T::Number,
     .control = "wait",
     .controlTakes = T::Number,
     .max = 3'600'000,
     .set =
         [](O& o, const V& v) {
             // The row's max keeps the count to at most one hour.
             o.captureWait = std::chrono::milliseconds(v.number);
             return true;
         },
     .controlRefusal = "wait MS",
     .optionHelp = "  --wait MS                how long a capture waits for a finger (default 0)\n",
     .controlHelp = "  wait MS                 how long a capture waits for a finger\n"},
    {.option = "--lift-check",
     .control = "liftcheck",
     .controlTakes = T::OnOff,
     .fixed = 1,
     .set = [](O& o, const V& v) { return Set(o.liftCheck, v.number); },
     .controlRefusal = "liftcheck on|off",
     .optionHelp =
         "  --lift-check             a repeated enrollment capture needs the finger lifted\n"
         "                           (\"lift\"), else it fails with 0x17\n",
     .controlHelp = "  liftcheck on|off        a repeated capture needs the finger lifted (else "
                    "0x17)\n"},
    {.option = "--role-after-match",
     .control = "roleafter",
     .controlTakes = T::OnOff,
     .fixed = 1,
     .set = [](O& o, const V& v) { return Set(o.roleAfterMatch, v.number); },
     .controlRefusal = "roleafter on|off",
     .optionHelp = "  --role-after-match       follow a 1:1 hit with a user-role reply 0x0A\n",
     .controlHelp = "  roleafter on|off        follow a 1:1 hit with a user-role reply 0x0A\n"},
    {.option = "--calibrate",
     .optionTakes = T::Number,
     .control = "calibrate",
     .controlTakes = T::Number,
     .max = 255,
     .set = [](O& o, const V& v) { return Set(o.calibrationResult, v.number); },
     .controlRefusal = "calibrate CODE (0..255)",
     .optionHelp = "  --calibrate CODE         result code of the calibration reply (default 0)\n",
     .controlHelp = "  calibrate CODE          result of the calibration reply (0 = success)\n"},
    {.option = "--no-verify",
     .control = "verify",
     .controlTakes = T::OnOff,
     .fixed = 0,
     .set = [](O& o, const V& v) { return Set(o.verifySupported, v.number); },
     .controlRefusal = "verify on|off",
     .optionHelp = "  --no-verify              refuse the download verify (P3 = 1)\n",
     .controlHelp = "  verify on|off           answer the download verify with the digest, or "
                    "refuse\n"},
    {.option = "--verify-complement",
     .optionTakes = T::Number,
     .control = "verify complement",
     .controlTakes = T::Number,
     .max = 255,
     .set = [](O& o, const V& v) { return Set(o.verifyComplementMask, v.number); },
     .controlRefusal = "verify complement MASK (0..255)",
     .optionHelp = "  --verify-complement MASK send digest byte j complemented when bit j is set\n",
     .controlHelp =
         "  verify complement MASK  send digest byte j complemented when bit j is set\n"},
    {.option = "--baud",
     .optionTakes = T::Number,
     .max = 8,
     .set = SetBaud,
     .optionRefusal = "--baud 1..8",
     .optionHelp = "  --baud CODE              the module's line rate at start, 1..8 = "
                   "9600..256000,\n"
                   "                           921600 (default 5 = 115200)\n"},
    {.option = "--baud-confirm",
     .optionTakes = T::Number,
     .control = "baud confirm",
     .controlTakes = T::Number,
     .max = 255,
     .set = SetBaudConfirm,
     .controlRefusal = "baud confirm CODE",
     .optionHelp = "  --baud-confirm CODE      confirm every baud change with this code instead\n"},
    {.option = "--baud-fail",
     .control = "baud fail",
     .fixed = 1,
     .set = [](O& o, const V& v) { return Set(o.baudFail, v.number); },
     .optionHelp = "  --baud-fail              refuse every baud change\n"},
    {.control = "baud ok",
     .set = SetBaudOk,
     .controlHelp = "  baud ok|fail|confirm CODE\n"
                    "                          accept baud changes, refuse them, or confirm "
                    "another code\n"},
    {.option = "--max-download",
     .optionTakes = T::Number,
     .max = 0x7FFFFFFFu,
     .set = [](O& o, const V& v) { return Set(o.maxDownload, v.number); },
     .optionHelp = "  --max-download BYTES     longest download accepted (default 67108864)\n"},
    {.option = "--version-text",
     .optionTakes = T::Text,
     .set =
         [](O& o, const V& v) {
             o.versionPrefix = std::string(v.text);
             return true;
         },
     .optionHelp = "  --version-text TEXT      start of the version text (default \"K4SIM V1.0\"); "
                   "the\n"
                   "                           mode's name follows it\n"},
};

// Gives 1 or 0 rather than a bool, so that a row's setter takes the same number from a control
// line as from an option's fixed value. The match is case-sensitive: "On" is refused.
std::optional<uint64_t> OnOff(std::string_view w) {
    if (w == "on" || w == "1")
        return 1;
    if (w == "off" || w == "0")
        return 0;
    return std::nullopt;
}

}  // namespace

// Accepts the whole text or nothing: "12a", "-1", an empty text, a number too big for 64 bits and
// one above max all give nullopt. Without a 0x prefix the base is decimal, so "010" is ten, not
// eight.
std::optional<uint64_t> ParseSimNumber(std::string_view text, uint64_t max) {
    int base = 10;
    // from_chars does not take a 0x prefix itself, so it is removed here. A bare "0x" keeps its
    // prefix, and then fails because decimal parsing stops at the x.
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

// An absent role becomes 1 and an absent finger takes the user number, so "7" alone gives user 7
// with role 1 and finger 7. The number must be 1..65535 and the role 1..3, while a finger of 0 is
// accepted.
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

// Returns how many leading words the name takes up, or 0 when they differ. For the words "verify",
// "complement", "5", the name "verify complement" gives 2 and "verify" gives 1, so callers must
// also compare the word count to tell such names apart.
size_t ControlNameWords(const std::vector<std::string_view>& words, std::string_view name) {
    size_t n = 0;
    while (!name.empty()) {
        const size_t blank = name.find(' ');
        if (n >= words.size() || words[n] != name.substr(0, blank))
            return 0;
        ++n;
        // Exactly one blank is skipped, so names in the table must separate their words with
        // single blanks.
        name = blank == std::string_view::npos ? std::string_view() : name.substr(blank + 1);
    }
    return n;
}

const std::vector<SimSetting>& SimSettings() {
    return kSettings;
}

// The returned pointer refers into the constant table and stays good for the life of the program.
// Rows without an option name, such as "baud ok", are passed over.
const SimSetting* SettingOfOption(std::string_view option) {
    for (const SimSetting& row : kSettings)
        if (row.option && option == row.option)
            return &row;
    return nullptr;
}

const SimSetting* SettingOfControl(std::string_view name) {
    for (const SimSetting& row : kSettings)
        if (row.control && name == row.control)
            return &row;
    return nullptr;
}

// A null value, as when nothing follows the option, is reported like an unreadable one. On
// success, error is left as it was.
std::optional<uint64_t> OptionNumber(const char* option, const char* value, uint64_t max,
                                     std::string& error) {
    const auto n = value ? ParseSimNumber(value, max) : std::nullopt;
    if (!n)
        error =
            StrFormat("%s needs a number up to %llu", option, static_cast<unsigned long long>(max));
    return n;
}

// An empty result means the setting was applied; anything else is the message to show. The row
// must have an option name, as the messages print it.
std::string ApplySettingOption(const SimSetting& row, const char* value, K4Module::Options& options,
                               bool& used) {
    V v;
    // Set before any check, so the caller knows whether the next argument belongs to this option
    // even when its value is refused.
    used = row.optionTakes != T::Nothing;
    switch (row.optionTakes) {
        case T::Nothing:
        case T::OnOff:
            // A bare flag carries its meaning in the row: --lift-check passes 1, while --no-verify
            // passes 0 to turn its field off.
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
    // A row whose setter can return false needs an optionRefusal, since that text is the whole
    // message.
    return row.set(options, v) ? std::string() : std::string(row.optionRefusal);
}

// Has three outcomes: nullopt when no row fits the line, an empty string when the setting was
// applied, and the row's refusal text when the value was bad.
std::optional<std::string> ApplySettingLine(const std::vector<std::string_view>& words,
                                            K4Module::Options& options) {
    for (const SimSetting& row : kSettings) {
        const size_t n = row.control ? ControlNameWords(words, row.control) : 0;
        const bool takesValue = row.controlTakes != T::Nothing;
        // The exact word count picks the row and also makes words[n] valid below. "verify
        // complement 5" has three words, so the "verify" row, which needs two, is skipped. A line
        // with its value missing, such as "seed", fits no row and ends as nullopt, not as a
        // refusal.
        if (n == 0 || words.size() != n + (takesValue ? 1 : 0))
            continue;
        V v;
        v.fromControl = true;
        // Starting from the fixed value keeps number filled for rows that take text or nothing, so
        // the test below fails only when a number or an on/off word could not be read. "baud fail"
        // passes its fixed 1 to the setter this way.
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
