/*
 * Builds the value from the leftmost digit on, ten times the old value plus the new digit.
 */
#include "base/number.h"

namespace k4 {

std::optional<uint64_t> ParseDecimal(std::string_view digits, uint64_t max) {
    // Without this, empty text would come back as 0.
    if (digits.empty())
        return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (n > (max - d) / 10)
            return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace k4
