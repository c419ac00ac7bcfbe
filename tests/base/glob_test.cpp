#include "base/glob.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fnmatch.h>
#endif

namespace k4 {
namespace {

// A version text against the patterns an operator gives --expect-version, and the corners of
// shell patterns. On Linux each case is also checked against the C library's fnmatch.
TEST(GlobTest, MatchesAsAShellDoes) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"K4 V1.*", "K4 V1.2 MOFN", true},
        {"K4 V1.*", "K4 V2.0", false},
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"*MOFN", "K4 V1.0 MOFN", true},
        {"*MOFN", "K4 V1.0 MOFN ", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"a**c", "abc", true},
        {"?", "", false},
        {"V?.?", "V1.2", true},
        {"V?.?", "V1.23", false},
        {"V[0-9].[0-9]", "V1.2", true},
        {"V[!0-9]", "V1", false},
        {"V[^0-9]", "Vx", true},
        {"[]]", "]", true},
        {"[!]]", "a", true},
        {"[a-]", "-", true},
        {"[[:digit:]]*", "7 up", true},
        {"[[:digit:]]*", "up 7", false},
        {"[[:upper:][:space:]]", " ", true},
        {"[abc", "[abc", true},
        {"[abc", "a", false},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"a\\", "a\\", false},
        {"*/*", "a/b", true},
        {"?bc", ".bc", true},
        {"*.bin", "app.bin.bak", false},
        {"*x*x*x*x*x*x*x*y", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match);
#if !defined(_WIN32)
        EXPECT_EQ(fnmatch(c.pattern, c.text, 0) == 0, c.match);
#endif
    }
}

}  // namespace
}  // namespace k4
