// The module's text: GBK bytes as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace k4 {

// Bytes in code page 936 (GBK) from the module, as UTF-8. An invalid or cut sequence becomes
// U+FFFD and decoding goes on.
std::string GbkToUtf8(std::string_view bytes);

}  // namespace k4
