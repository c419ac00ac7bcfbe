/*
 * Port names are checked, capitalised and built purely as text; no port is opened or looked up
 * here.
 */
#include "base/port_name.h"

#include "base/number.h"

namespace k4 {

unsigned ComNumberOf(std::string_view name) {
    if (!name.starts_with("COM"))
        return 0;
    const std::string_view digits = name.substr(3);
    // ParseDecimal takes leading zeros, so COM0 and COM01 are turned away here first.
    if (digits.starts_with('0'))
        return 0;
    const auto n = ParseDecimal(digits, MAX_COM_NUMBER);
    return n ? static_cast<unsigned>(*n) : 0;
}

std::string TypedPortName(std::string_view typed) {
    std::string name(typed);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

std::string ComName(unsigned number) {
    return "COM" + std::to_string(number);
}

}  // namespace k4
