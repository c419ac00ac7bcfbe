#include "base/port_name.h"

namespace k4 {

unsigned ComNumberOf(std::string_view name) {
    if (!name.starts_with("COM"))
        return 0;
    const std::string_view digits = name.substr(3);
    if (digits.empty() || digits.size() > 4 || digits[0] == '0')
        return 0;
    unsigned n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n <= MAX_COM_NUMBER ? n : 0;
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
