#include "console/dialog_logic.h"

#include <cctype>
#include <cstdlib>

namespace k4 {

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
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        value = value * 10 + static_cast<unsigned>(s[i] - '0');
        if (value > 0xFFFFFFFFull) {
            value = 0xFFFFFFFFull;  // saturates, sign or not, as the library does
            overflow = true;
        }
    }
    unsigned v = static_cast<unsigned>(value);
    if (negative && !overflow)
        v = 0u - v;  // a negative number wraps to a large unsigned value
    if (v < 1 || v > 65535)
        return UserNumCheck::OutOfRange;
    number = v;
    return UserNumCheck::Ok;
}

const std::vector<std::string>& BaudDialogEntries() {
    static const std::vector<std::string> entries = {"9600",   "19200",  "38400", "57600",
                                                     "115200", "230400", "256000"};
    return entries;
}

const std::array<RegModeList, 6>& RegModeLists() {
    static const std::array<RegModeList, 6> lists = [] {
        std::vector<std::string> times;
        for (int n = 3; n <= 20; ++n) times.push_back(std::to_string(n));
        return std::array<RegModeList, 6>{{
            {1061, "RegMode：", {"NCNR", "1CNR"}, 1},
            {1063, "Homology check level：", {"0", "1", "2", "3", "4", "5", "----"}, 4},
            {1064,
             "Raise hand DET SET ：",
             {"0 disable hand detection", "1 enable hand detection"},
             0},
            {1065, "CaptureTimes：", times, 0},
            {1066,
             "Self-learning Sign：",
             {"0 Self-learn after return", "1 Return after Self-learn", "----"},
             0},
            {1067,
             "Mark after acquisition：",
             {"0 comparison directly", "1 comparison after capture sucessly", "----"},
             0},
        }};
    }();
    return lists;
}

bool RegModeSelectionsAccepted(const std::array<std::string, 6>& selections) {
    return selections[1] != "----";
}

void RowsFromSelections(const std::array<std::string, 6>& sel, int rows[6][3]) {
    for (int r = 0; r < 6; ++r) rows[r][0] = rows[r][1] = rows[r][2] = 0;
    auto set = [&](int row, int type, int value) {
        rows[row][0] = 0;
        rows[row][1] = type;
        rows[row][2] = value;
    };
    if (sel[0] == "NCNR")
        set(0, 0, 6);
    if (sel[0] == "1CNR")
        set(0, 0, 5);
    const auto& lists = RegModeLists();
    for (int n = 0; n <= 5; ++n)
        if (sel[1] == lists[1].entries[static_cast<size_t>(n)])
            set(1, 1, n);
    if (sel[2] == lists[2].entries[0])
        set(2, 2, 0);
    if (sel[2] == lists[2].entries[1])
        set(2, 2, 1);
    for (int n = 3; n <= 20; ++n)
        if (sel[3] == std::to_string(n))
            set(3, 3, n);
    if (sel[4] == lists[4].entries[0])
        set(4, 64, 0);
    if (sel[4] == lists[4].entries[1])
        set(4, 64, 1);
    if (sel[5] == lists[5].entries[0])
        set(5, 65, 0);
    if (sel[5] == lists[5].entries[1])
        set(5, 65, 1);
}

}  // namespace k4
