/*
 * Builds the line definition string and reads one back into LineSettings. ParseLineDefinition cuts
 * the text at spaces and tabs and gives each token to ApplyToken, which picks the parser by key.
 * Tokens may come in any order; a key that is left out keeps the caller's value, and a repeated
 * key takes the last one given. The work is done on a copy, so one bad token leaves the caller's
 * settings untouched.
 */
#include "serial/line_settings.h"

#include <cerrno>

#include "base/number.h"

namespace k4 {

namespace {

// Folds only A to Z, by hand, so the result doesn't depend on the process locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool ParseRate(std::string_view v, uint32_t& rate) {
    // The limit of 999,999,999 fits in 32 bits, so the cast below loses nothing.
    const auto n = ParseDecimal(v, 999'999'999);
    if (!n || *n == 0)
        return false;
    rate = static_cast<uint32_t>(*n);
    return true;
}

bool ParseParity(std::string_view value, Parity& parity) {
    if (value.size() != 1)
        return false;
    switch (value[0]) {
        case 'n':
        case 'N':
            parity = Parity::None;
            return true;
        case 'e':
        case 'E':
            parity = Parity::Even;
            return true;
        case 'o':
        case 'O':
            parity = Parity::Odd;
            return true;
        case 'm':
        case 'M':
            parity = Parity::Mark;
            return true;
        case 's':
        case 'S':
            parity = Parity::Space;
            return true;
        default:
            return false;
    }
}

bool ParseStopBits(std::string_view value, StopBits& stopBits) {
    // Compared as text, not as a number: "1.50" or "2.0" is refused.
    if (value == "1") {
        stopBits = StopBits::One;
    } else if (value == "1.5") {
        stopBits = StopBits::OneAndHalf;
    } else if (value == "2") {
        stopBits = StopBits::Two;
    } else {
        return false;
    }
    return true;
}

// One "key=value" of a definition.
bool ApplyToken(std::string_view token, LineSettings& s) {
    // The first '=' splits the token, and a later one stays in the value: "parity=N=" gives the
    // value "N=", which ParseParity refuses for its length.
    const size_t eq = token.find('=');
    if (eq == std::string_view::npos)
        return false;
    const std::string_view key = token.substr(0, eq);
    const std::string_view value = token.substr(eq + 1);
    if (EqualsNoCase(key, "baud"))
        return ParseRate(value, s.rate);
    if (EqualsNoCase(key, "parity"))
        return ParseParity(value, s.parity);
    if (EqualsNoCase(key, "data")) {
        // Exactly one character, so "08" is refused; '7' - '0' then gives 7.
        if (value.size() != 1 || value[0] < '5' || value[0] > '8')
            return false;
        s.dataBits = static_cast<uint8_t>(value[0] - '0');
        return true;
    }
    if (EqualsNoCase(key, "stop"))
        return ParseStopBits(value, s.stopBits);
    return false;
}

}  // namespace

std::string LineDefinition(std::string_view baud, std::string_view parity, std::string_view data,
                           std::string_view stop) {
    std::string definition = "baud=" + std::string(baud) + " parity=";
    // Only the first letter is kept: "None" becomes "parity=N". An empty parity leaves "parity=",
    // which ParseLineDefinition refuses.
    if (!parity.empty())
        definition += parity[0];
    definition += " data=" + std::string(data) + " stop=" + std::string(stop);
    return definition;
}

PortError ParseLineDefinition(const char* definition, LineSettings& settings) {
    const PortError invalid = LineError(PortErrorKind::Config, EINVAL, "BuildCommDCB()");
    if (definition == nullptr)
        return invalid;
    // Starts from the caller's values, so fields that no key sets, such as eventChar and rtsOn,
    // come through unchanged.
    LineSettings s = settings;
    std::string_view rest(definition);
    bool any = false;
    while (true) {
        const size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const size_t end = rest.find_first_of(" \t");
        const std::string_view token = rest.substr(0, end);
        // For the last token end is npos, which substr accepts but remove_prefix doesn't, so the
        // rest is dropped by its size.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        if (!ApplyToken(token, s))
            return invalid;
        any = true;
    }
    // A definition that is empty or all blanks is an error, not a request to change nothing.
    if (!any)
        return invalid;
    settings = s;
    return {};
}

}  // namespace k4
