/*
 * Translates between the words people pick or type and the numbers the module works with. In the
 * mode and baud lists an entry's position gives its code, so reordering those lists changes the
 * codes. The LED tables store their codes beside the words instead. Lookups of a single entry
 * compare the whole text and report an unknown one with a value no listed entry has. Parameter
 * selections become rows of three numbers, and typed user numbers are range-checked.
 */
#include "protocol/vocabulary.h"

#include <cctype>

namespace k4 {

// ---------------------------------------------------------------- enrollment modes

const std::array<const char*, 7>& EnrollModeEntries() {
    static constexpr std::array<const char*, 7> entries = {"1C3R",    "3C3R", "2C2R", "MOFN",
                                                           kNoChoice, "1CNR", "NCNR"};
    return entries;
}

const char* EnrollModeName(int mode) {
    // ENROLL_MODE_NONE is a valid index but no mode; without this test its name would come out as
    // "----".
    if (mode < 0 || mode >= static_cast<int>(EnrollModeEntries().size()) ||
        mode == ENROLL_MODE_NONE)
        return "";
    return EnrollModeEntries()[static_cast<size_t>(mode)];
}

// The "----" entry is skipped, so that text gives -1 and not ENROLL_MODE_NONE.
int EnrollModeOfName(std::string_view name) {
    for (int mode = 0; mode < static_cast<int>(EnrollModeEntries().size()); ++mode)
        if (mode != ENROLL_MODE_NONE && name == EnrollModeEntries()[static_cast<size_t>(mode)])
            return mode;
    return -1;
}

int RegModeFromVersionText(std::string_view text) {
    // The order decides when a text holds several names: one with both "1C3R" and "2C2R" gives
    // ENROLL_MODE_2C2R, wherever the names stand in it.
    for (const int mode : {ENROLL_MODE_2C2R, ENROLL_MODE_1C3R, ENROLL_MODE_3C3R, ENROLL_MODE_MOFN})
        if (text.find(EnrollModeName(mode)) != std::string_view::npos)
            return mode;
    return ENROLL_MODE_1C3R;
}

int EnrollModeOfVersionText(std::string_view text) {
    for (const int mode : {ENROLL_MODE_NCNR, ENROLL_MODE_1CNR})
        if (text.find(EnrollModeName(mode)) != std::string_view::npos)
            return mode;
    return RegModeFromVersionText(text);
}

// ---------------------------------------------------------------- baud rates

const std::vector<std::string>& BaudListEntries() {
    static const std::vector<std::string> entries = {"9600",   "19200",  "38400",  "57600",
                                                     "115200", "230400", "256000", "921600"};
    return entries;
}

int BaudCodeOfRate(uint32_t rate) {
    const auto& entries = BaudListEntries();
    // Rates are compared as decimal text. 115200 matches entry 4 and gives code 5; codes start at
    // 1, which leaves 0 free for "not in the list".
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == std::to_string(rate))
            return static_cast<int>(i) + 1;
    return 0;
}

uint32_t RateOfBaudCode(int code) {
    const auto& entries = BaudListEntries();
    // The range test must come before the index below: code 0 would otherwise become a huge index.
    if (code < 1 || code > static_cast<int>(entries.size()))
        return 0;
    return static_cast<uint32_t>(std::stoul(entries[static_cast<size_t>(code - 1)]));
}

const std::vector<std::string>& BaudDialogEntries() {
    // Copies the first seven rates, which leaves out 921600 (code 8). The main list must keep at
    // least seven entries, and its first seven keep the same codes in both lists.
    static const std::vector<std::string> entries(BaudListEntries().begin(),
                                                  BaudListEntries().begin() + 7);
    return entries;
}

// ---------------------------------------------------------------- LED

namespace {

// A set bit means off: "R" is 3, binary 011, so green and blue are off and red stays on.
constexpr NamedCode kColorCodes[] = {{"R", 3},  {"G", 5},  {"B", 6},      {"RG", 1},
                                     {"RB", 2}, {"GB", 4}, {"ALL ON", 0}, {"ALL OFF", 7}};
constexpr NamedCode kPeriodCodes[] = {{"0.5s", 50}, {"1s", 100}, {"1.5s", 150}, {"2s", 200}};

int Lookup(std::span<const NamedCode> table, std::string_view entry) {
    for (const NamedCode& c : table)
        if (entry == c.entry)
            return c.code;
    // 0 cannot mean "not found" here, since it is the code of "ALL ON".
    return -1;
}

}  // namespace

std::span<const NamedCode> LedColors() {
    return kColorCodes;
}
std::span<const NamedCode> LedPeriods() {
    return kPeriodCodes;
}
int LedColorCode(std::string_view entry) {
    return Lookup(kColorCodes, entry);
}
int LedPeriodCode(std::string_view entry) {
    return Lookup(kPeriodCodes, entry);
}

// ---------------------------------------------------------------- enrollment parameters

const std::array<EnrollParamChoice, ENROLL_PARAM_ROWS>& EnrollParamChoices() {
    // Built once, at the first call; later calls return the same array.
    static const std::array<EnrollParamChoice, ENROLL_PARAM_ROWS> choices = [] {
        std::vector<std::string> times;
        // Eighteen entries, "3" to "20". Default index 0 therefore means three times, not zero.
        for (int n = 3; n <= 20; ++n) times.push_back(std::to_string(n));
        return std::array<EnrollParamChoice, ENROLL_PARAM_ROWS>{{
            {{"NCNR", "1CNR"}, 1},
            {{"0", "1", "2", "3", "4", "5", kNoChoice}, 4},
            {{"0 disable hand detection", "1 enable hand detection"}, 0},
            {times, 0},
            {{"0 Self-learn after return", "1 Return after Self-learn", kNoChoice}, 0},
            {{"0 comparison directly", "1 comparison after capture sucessly", kNoChoice}, 0},
        }};
    }();
    return choices;
}

// Only row 1 is checked; a "----" in another row is accepted and leaves that row at zeros.
bool RegModeSelectionsAccepted(const EnrollParamSelections& selections) {
    return selections[1] != kNoChoice;
}

void RowsFromSelections(const EnrollParamSelections& sel, int rows[6][3]) {
    // Clears every row first, because a selection that matches nothing below writes nothing and
    // the caller's array may hold old values.
    for (int r = 0; r < 6; ++r) rows[r][0] = rows[r][1] = rows[r][2] = 0;
    // P1 stays 0, P2 carries the parameter type and P3 its value.
    auto set = [&](int row, int type, int value) {
        rows[row][0] = 0;
        rows[row][1] = type;
        rows[row][2] = value;
    };
    if (sel[0] == "NCNR")
        set(0, 0, ENROLL_MODE_NCNR);
    if (sel[0] == "1CNR")
        set(0, 0, ENROLL_MODE_1CNR);
    const auto& choices = EnrollParamChoices();
    // Stops at 5 because the entry at index 6 is "----". For the others index and digit agree: "4"
    // gives the row 0, 1, 4.
    for (int n = 0; n <= 5; ++n)
        if (sel[1] == choices[1].entries[static_cast<size_t>(n)])
            set(1, 1, n);
    if (sel[2] == choices[2].entries[0])
        set(2, 2, 0);
    if (sel[2] == choices[2].entries[1])
        set(2, 2, 1);
    // The value is the number itself, not its index in the list: "12" gives 0, 3, 12.
    for (int n = 3; n <= 20; ++n)
        if (sel[3] == std::to_string(n))
            set(3, 3, n);
    // In this row and the next the type is no longer the row index: rows 4 and 5 go out as types
    // 64 and 65.
    if (sel[4] == choices[4].entries[0])
        set(4, 64, 0);
    if (sel[4] == choices[4].entries[1])
        set(4, 64, 1);
    if (sel[5] == choices[5].entries[0])
        set(5, 65, 0);
    if (sel[5] == choices[5].entries[1])
        set(5, 65, 1);
}

// ---------------------------------------------------------------- user numbers

UserNumCheck CheckUserNum(const std::string& text, unsigned& number) {
    // The edit's first 63 characters, read as strtoul would: white space, one sign, digits.
    const std::string s = text.substr(0, 63);
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
        return UserNumCheck::NotANumber;
    unsigned long long value = 0;
    bool overflow = false;
    // Reading stops at the first character that is no digit and the rest is ignored: "12ab" gives
    // 12.
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        value = value * 10 + static_cast<unsigned>(s[i] - '0');
        if (value > 0xFFFFFFFFull) {
            value = 0xFFFFFFFFull;  // saturates, sign or not, as the library does
            overflow = true;
        }
    }
    unsigned v = static_cast<unsigned>(value);
    // "-5" becomes 4294967291 and fails the range test. A saturated value must not be negated: 0 -
    // 0xFFFFFFFF is 1, which would pass as a valid user number.
    if (negative && !overflow)
        v = 0u - v;  // a negative number wraps to a large unsigned value
    if (v < 1 || v > 65535)
        return UserNumCheck::OutOfRange;
    // Written only on success; on the other results the caller's number keeps its old value.
    number = v;
    return UserNumCheck::Ok;
}

}  // namespace k4
