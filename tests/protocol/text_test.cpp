#include "protocol/text.h"

#include <gtest/gtest.h>

#include <string>

namespace k4 {
namespace {

// The same text on Linux (iconv's GBK) and on Windows (code page 936 with the invalid bytes
// handled by us): the expectations are iconv's.
TEST(GbkText, DecodesAndReplacesAsIconvDoes) {
    const struct {
        std::string gbk;
        std::string utf8;
    } cases[] = {
        {"abc", "abc"},
        {"\xB0\xE6\xB1\xBE", "\xE7\x89\x88\xE6\x9C\xAC"},  // "版本"
        {"\xA1\xA1", "\xE3\x80\x80"},                      // the ideographic space
        {"\x81\x40", "\xE4\xB8\x82"},                      // the first pair of GBK/3
        {"\x80", "\xE2\x82\xAC"},                          // the euro sign
        {"\xFF"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        {"a\xB0", "a\xEF\xBF\xBD"},  // a lead byte cut at the end
        {"\xB0"
         "1",
         "\xEF\xBF\xBD"
         "1"},                                     // a lead byte and a digit
        {"\x81\x7F", "\xEF\xBF\xBD\x7F"},          // 0x7F is no trail byte
        {"\xAA\xA1", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // user-defined area 1
        {"\xA1\x40", "\xEF\xBF\xBD\x40"},          // user-defined area 3
        {"\xFE\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // user-defined area 2
        {"\xA2\xAB", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // unassigned
        {"\xB0\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // 0xFF is no trail byte
        {std::string("\xB0\x00", 2), std::string("\xEF\xBF\xBD\x00", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gbk);
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    }
}

}  // namespace
}  // namespace k4
