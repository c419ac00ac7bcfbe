#include <windows.h>

#include <cstdint>

#include "protocol/text.h"

// Code page 936 through the system's converter, with the invalid bytes handled here, so that
// the text equals the one iconv's GBK gives on Linux: the system's converter has characters of
// its own for some of them (the private-use area, 0xFF) and a '?' for a cut sequence.
namespace k4 {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void AppendUtf8(std::string& out, wchar_t w) {
    const auto c = static_cast<uint32_t>(w);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character of a lead byte and its trail byte; false when GBK has none.
bool DecodePair(const char* pair, wchar_t& w) {
    const auto trail = static_cast<unsigned char>(pair[1]);
    if (trail < 0x40 || trail == 0x7F || trail == 0xFF)
        return false;
    if (MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, pair, 2, &w, 1) != 1)
        return false;
    // The user-defined areas map into the private-use area; GBK leaves them undefined.
    return !(w >= 0xE000 && w <= 0xF8FF) && w != 0xFFFD;
}

}  // namespace

std::string GbkToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == 0x80) {  // the euro sign, GBK's one single-byte character above ASCII
            out += "\xE2\x82\xAC";
            ++i;
            continue;
        }
        wchar_t w = 0;
        if (c != 0xFF && i + 1 < bytes.size() && DecodePair(bytes.data() + i, w)) {
            AppendUtf8(out, w);
            i += 2;
            continue;
        }
        // An invalid or cut sequence: one replacement, and decoding goes on after this byte.
        out += kReplacement;
        ++i;
    }
    return out;
}

}  // namespace k4
