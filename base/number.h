// Numbers in text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace k4 {

// Decimal digits and nothing else (no sign, no blank), at most max; leading zeros are taken.
std::optional<uint64_t> ParseDecimal(std::string_view digits, uint64_t max);

}  // namespace k4
