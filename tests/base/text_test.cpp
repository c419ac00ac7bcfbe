/*
 * Checks the small text helpers: formatting, hex output, errno texts and decimal parsing. The
 * tests share no state, and each compares a helper's result with a literal or a value built on the
 * spot.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errno_text.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/number.h"

namespace k4 {
namespace {

TEST(Format, FormatsStringsOfAnyLength) {
    EXPECT_EQ(StrFormat("%s %d 0x%02X", "reply", 7, 0x0C), "reply 7 0x0C");
    EXPECT_EQ(StrFormat("%s", ""), "");
    // Long enough to show up a result cut to a modest fixed buffer.
    const std::string wide(5000, 'x');
    EXPECT_EQ(StrFormat("<%s>", wide.c_str()), "<" + wide + ">");
}

// The blank follows the last byte too, so a frame's text ends in one and pieces can be joined
// without a separator.
TEST(Hex, BytesAreTwoCapitalDigitsAndABlankEach) {
    EXPECT_EQ(HexByte(0x00), "00 ");
    EXPECT_EQ(HexByte(0xF5), "F5 ");
    EXPECT_EQ(HexByte(0x0a), "0A ");
    const std::vector<uint8_t> frame = {0xF5, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x0C, 0xF5};
    EXPECT_EQ(HexBytes(frame), "F5 0C 00 00 00 00 0C F5 ");
    EXPECT_EQ(HexBytes({}), "");
    std::string each;
    // The counter is an int because a uint8_t could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) each += HexByte(static_cast<uint8_t>(b));
    std::vector<uint8_t> all(256);
    for (int b = 0; b < 256; ++b) all[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
    EXPECT_EQ(HexBytes(all), each);
}

TEST(ErrnoText, NamesKnownAndUnknownErrors) {
    EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
    EXPECT_EQ(ErrnoText(EACCES), "Permission denied");
    EXPECT_EQ(ErrnoText(EBUSY), "Device or resource busy");
    // The wording for an unknown code is left open; only the number has to appear in it.
    const std::string unknown = ErrnoText(123456);
    EXPECT_NE(unknown.find("123456"), std::string::npos) << unknown;
}

// The limit itself is accepted: 10 passes with a limit of 10 and 11 does not. Signs and blanks are
// refused, leading zeros are not. The two values around 2^64 check that overflow is noticed rather
// than wrapped, since 18446744073709551616 would wrap to 0 and pass any limit.
TEST(Number, ParseDecimalTakesDigitsUpToItsLimit) {
    const struct {
        std::string text;
        uint64_t max;
        std::optional<uint64_t> value;
    } cases[] = {
        {"0", 10, 0},
        {"115200", 999'999'999, 115200},
        {"007", 10, 7},
        {"10", 10, 10},
        {"11", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"-1", 10, std::nullopt},
        {"+1", 10, std::nullopt},
        {" 1", 10, std::nullopt},
        {"1 ", 10, std::nullopt},
        {"0x10", 100, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"4294967297", 4294967295u, std::nullopt},
        {"99999999999999999999999", 999'999'999, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal(c.text, c.max), c.value) << '"' << c.text << "\" up to " << c.max;
}

}  // namespace
}  // namespace k4
