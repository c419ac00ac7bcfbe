// The table of the module's settings: an option and the control line of the same setting leave
// the same settings behind, and both refuse what the module cannot take.
#include "sim/settings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sim/control.h"

namespace k4 {
namespace {

// Every field of the settings that a row may change.
std::string Fields(const K4Module::Options& o) {
    // Comparing this text stands in for comparing two settings objects, so a field left out here
    // would go unnoticed by the tests that rely on it. The labels keep neighbouring values apart
    // and make a failed comparison readable.
    std::ostringstream s;
    // The int casts make codes and masks print as numbers; a byte-sized value would otherwise go
    // into the stream as a raw character.
    s << o.imageWidth << 'x' << o.imageHeight << " seed " << o.imageSeed << " mode " << o.mode
      << " times " << o.captureTimes << " capacity " << o.capacity << " wait "
      << o.captureWait.count() << " lift " << o.liftCheck << " roleafter " << o.roleAfterMatch
      << " calibrate " << int(o.calibrationResult) << " verify " << o.verifySupported
      << " complement " << int(o.verifyComplementMask) << " baud " << int(o.baudCode) << " confirm "
      << int(o.baudConfirmCode) << " fail " << o.baudFail << " max " << o.maxDownload << " version "
      << o.versionPrefix;
    return s.str();
}

// The option with its value, applied to default settings: "" when done, else the message.
std::string ApplyOption(K4Module::Options& o, const char* option, const char* value) {
    const SimSetting* row = SettingOfOption(option);
    if (!row)
        return "no such option";
    // The call needs this out-parameter, but its result is dropped: the tests look at the message
    // and the settings.
    bool used = false;
    return ApplySettingOption(*row, value, o, used);
}

TEST(SimSettings, OptionAndControlLineSetTheSame) {
    // Several rows spell one value in two ways, so number parsing is compared too: 0x14 is 20,
    // 0x85 is 133, 0x0F is 15, and "ncnr" must match "NCNR".
    const struct {
        const char* option;
        const char* value;  // nullptr: the option takes none
        const char* line;
    } cases[] = {
        {"--image", "200x120", "image 200x120"},
        {"--image", "0X0", "image 0X0"},
        {"--seed", "0xFFFFFFFF", "seed 4294967295"},
        {"--mode", "ncnr", "mode NCNR"},
        {"--times", "20", "times 0x14"},
        {"--wait", "3600000", "wait 3600000"},
        {"--lift-check", nullptr, "liftcheck on"},
        {"--role-after-match", nullptr, "roleafter 1"},
        {"--calibrate", "0x85", "calibrate 133"},
        {"--no-verify", nullptr, "verify off"},
        {"--verify-complement", "15", "verify complement 0x0F"},
        {"--baud-confirm", "8", "baud confirm 8"},
        {"--baud-fail", nullptr, "baud fail"},
    };
    const std::string defaults = Fields(K4Module::Options{});
    for (const auto& c : cases) {
        K4Module::Options byOption;
        // ASSERT ends the whole test at the first row that is refused, so later rows are then not
        // tried.
        ASSERT_EQ(ApplyOption(byOption, c.option, c.value), "") << c.option;
        // A new module for each row keeps an earlier row's change out of the comparison.
        K4Module m;
        ASSERT_EQ(ApplyControl(m, c.line).text, "ok") << c.line;
        EXPECT_EQ(Fields(byOption), Fields(m.Settings())) << c.option << " against " << c.line;
        // Without this check a row would also pass if both front ends accepted the value and
        // ignored it. A new row therefore needs a value that differs from the default.
        EXPECT_NE(Fields(byOption), defaults) << c.option << " changed nothing";
    }
}

TEST(SimSettings, OptionsRefuseWhatTheModuleCannotTake) {
    // Two stages can refuse a number. 21 is over the parser's limit and gets "needs a number up to
    // 20"; 2 parses but fails the range 3..20. For images, 162 is no multiple of 4, while 364 is
    // one but 364 x 364 = 132496 exceeds 132094. 0x100000000 and 0x80000000 are each one past
    // their limit.
    const struct {
        const char* option;
        const char* value;
        const char* message;
    } cases[] = {
        {"--times", "2", "--times 3..20"},
        {"--times", "21", "--times needs a number up to 20"},
        {"--times", nullptr, "--times needs a number up to 20"},
        {"--seed", "0x100000000", "--seed needs a number up to 4294967295"},
        {"--image", "162x160", "--image WxH, multiples of 4, W x H at most 132094"},
        {"--image", "364x364", "--image WxH, multiples of 4, W x H at most 132094"},
        {"--image", nullptr, "--image needs a value"},
        {"--mode", "4C4R", "--mode 1C3R|3C3R|2C2R|MOFN|1CNR|NCNR"},
        {"--baud", "0", "--baud 1..8"},
        {"--capacity", "65536", "--capacity needs a number up to 65535"},
        {"--max-download", "0x80000000", "--max-download needs a number up to 2147483647"},
    };
    const std::string defaults = Fields(K4Module::Options{});
    for (const auto& c : cases) {
        K4Module::Options o;
        EXPECT_EQ(ApplyOption(o, c.option, c.value), c.message) << c.option;
        // A refused value must leave no partial change behind.
        EXPECT_EQ(Fields(o), defaults) << c.option << " changed the settings";
    }
}

TEST(SimSettings, ControlLinesRefuseWhatTheModuleCannotTake) {
    // The message depends on how far the line matched. "verify complement" without a mask gets the
    // general verify usage, but with 256 it gets the mask's own range. A bare "seed" or an extra
    // word after "verify on" counts as an unknown command.
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"times 2", "error: times 3..20"},
        {"image 162x160", "error: image WxH: multiples of 4, W x H at most 132094"},
        {"mode 4C4R", "error: mode 1C3R|3C3R|2C2R|MOFN|1CNR|NCNR"},
        {"liftcheck yes", "error: liftcheck on|off"},
        {"verify complement", "error: verify on|off"},
        {"verify complement 256", "error: verify complement MASK (0..255)"},
        {"baud confirm", "error: baud ok|fail|confirm CODE"},
        {"baud confirm x", "error: baud confirm CODE"},
        {"baud fail now", "error: baud ok|fail|confirm CODE"},
        {"seed", "error: unknown command \"seed\" (try help)"},
        {"verify on now", "error: unknown command \"verify on now\" (try help)"},
    };
    const std::string defaults = Fields(K4Module::Options{});
    for (const auto& c : cases) {
        K4Module m;
        EXPECT_EQ(ApplyControl(m, c.line).text, c.error) << c.line;
        EXPECT_EQ(Fields(m.Settings()), defaults) << c.line << " changed the settings";
    }
}

TEST(SimSettings, BaudControlLinesReplaceEachOtherWhileOptionsCombine) {
    // Both options act on one settings object, and the later one must not clear what the earlier
    // one set.
    K4Module::Options o;
    ASSERT_EQ(ApplyOption(o, "--baud-fail", nullptr), "");
    ASSERT_EQ(ApplyOption(o, "--baud-confirm", "3"), "");
    EXPECT_TRUE(o.baudFail);
    EXPECT_EQ(o.baudConfirmCode, 3);

    // Here the order matters: "baud confirm 3" clears the failure set before it, and after the
    // closing "baud ok" neither the failure nor the code 3 remains.
    K4Module m;
    ASSERT_TRUE(ApplyControl(m, "baud fail").ok);
    ASSERT_TRUE(ApplyControl(m, "baud confirm 3").ok);
    EXPECT_FALSE(m.Settings().baudFail);
    ASSERT_TRUE(ApplyControl(m, "baud fail").ok);
    ASSERT_TRUE(ApplyControl(m, "baud ok").ok);
    EXPECT_FALSE(m.Settings().baudFail);
    EXPECT_EQ(m.Settings().baudConfirmCode, 0);
}

TEST(SimSettings, EveryControlLineIsInTheHelp) {
    const std::string help = ControlHelp();
    for (const SimSetting& row : SimSettings()) {
        // A row with a null control name has no control line, so the help owes it no entry.
        if (!row.control)
            continue;
        // rfind with position 0 can match only at the start, which makes the test below a prefix
        // check.
        const std::string name = row.control;
        // "baud ok", "baud fail" and "baud confirm" stand as "baud ok|fail|confirm CODE".
        const std::string shown = name.rfind("baud ", 0) == 0 ? "baud ok|fail|confirm" : name;
        // The two spaces before and the one after tie the match to a whole entry, not to part of a
        // longer word.
        EXPECT_NE(help.find("  " + shown + " "), std::string::npos) << name;
    }
}

TEST(SimSettings, UsersParseAlikeFromBothFrontEnds) {
    // The user number runs from 1 to 65535 and the role from 1 to 3. An absent role becomes 1 and
    // an absent finger takes the user number, so "7" alone gives {1, 7}.
    const struct {
        const char* number;
        const char* role;    // nullptr: absent
        const char* finger;  // nullptr: absent
        // When this is false, the two fields after it are fillers and are not compared.
        bool ok;
        unsigned user;
        SimUser parsed;
    } cases[] = {
        {"5", "2", nullptr, true, 5, {2, 5}},
        {"0x10", "3", "0xFFFFFFFF", true, 16, {3, 0xFFFFFFFF}},
        {"7", nullptr, nullptr, true, 7, {1, 7}},
        {"0", "1", nullptr, false, 0, {}},
        {"65536", "1", nullptr, false, 0, {}},
        {"5", "0", nullptr, false, 0, {}},
        {"5", "4", nullptr, false, 0, {}},
        {"5", "", nullptr, false, 0, {}},
        {"5", "1", "", false, 0, {}},
        {"5", "1", "3:4", false, 0, {}},
    };
    for (const auto& c : cases) {
        // A string_view must not be built from a null pointer, so null becomes nullopt. An empty
        // string stays a present value, which the parser must refuse instead of using the default.
        const auto role = c.role ? std::optional<std::string_view>(c.role) : std::nullopt;
        const auto finger = c.finger ? std::optional<std::string_view>(c.finger) : std::nullopt;
        const auto u = ParseSimUser(c.number, role, finger);
        // This has to be an ASSERT: it guarantees that u holds a value before the checks below
        // dereference it.
        ASSERT_EQ(u.has_value(), c.ok) << c.number;
        if (c.ok) {
            EXPECT_EQ(u->first, c.user) << c.number;
            EXPECT_EQ(u->second, c.parsed) << c.number;
        }
    }
}

}  // namespace
}  // namespace k4
