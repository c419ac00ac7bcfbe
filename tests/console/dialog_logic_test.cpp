/*
 * Tests the dialogs' rules without any window: reading a user number, the entries and defaults of
 * the lists, and turning the six enrollment selections into parameter rows. The selections must
 * pass RegModeSelectionsAccepted before rows are built from them.
 */
#include "console/dialog_logic.h"

#include <gtest/gtest.h>

#include <cstring>

namespace k4 {
namespace {

TEST(CheckUserNum, ReadsLikeAnUnsignedDecimalInOneToFFFF) {
    struct Case {
        std::string text;
        UserNumCheck result;
        unsigned number;
    } cases[] = {
        {"1", UserNumCheck::Ok, 1},
        {"65535", UserNumCheck::Ok, 65535},
        {"12abc", UserNumCheck::Ok, 12},
        {" +7", UserNumCheck::Ok, 7},
        {"\t300 ", UserNumCheck::Ok, 300},
        {"0", UserNumCheck::OutOfRange, 0},
        {"65536", UserNumCheck::OutOfRange, 0},
        {"70000", UserNumCheck::OutOfRange, 0},
        {"-1", UserNumCheck::OutOfRange, 0},  // wraps to 4294967295
        {"-0", UserNumCheck::OutOfRange, 0},
        {"99999999999999999999", UserNumCheck::OutOfRange, 0},
        {"-99999999999", UserNumCheck::OutOfRange, 0},  // too big, whatever its sign
        {"", UserNumCheck::NotANumber, 0},
        {"abc", UserNumCheck::NotANumber, 0},
        {"   ", UserNumCheck::NotANumber, 0},
        {"+", UserNumCheck::NotANumber, 0},
        {"- 5", UserNumCheck::NotANumber, 0},
        {std::string(63, ' ') + "5", UserNumCheck::NotANumber, 0},  // past the 63 read
        {std::string(62, ' ') + "5", UserNumCheck::Ok, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        // A marker value: the number may be written only when the result is Ok.
        unsigned number = 4242;
        EXPECT_EQ(CheckUserNum(c.text, number), c.result);
        EXPECT_EQ(number, c.result == UserNumCheck::Ok ? c.number : 4242u);
    }
}

TEST(DialogLists, BaudAndEnrollmentListsInOrder) {
    // Shorter than the main window's baud list, which also has 921600.
    EXPECT_EQ(BaudDialogEntries(), (std::vector<std::string>{"9600", "19200", "38400", "57600",
                                                             "115200", "230400", "256000"}));
    const auto& lists = RegModeLists();
    EXPECT_EQ(lists[0].entries, (std::vector<std::string>{"NCNR", "1CNR"}));
    EXPECT_EQ(lists[3].entries.size(), 18u);
    EXPECT_EQ(lists[3].entries.front(), "3");
    EXPECT_EQ(lists[3].entries.back(), "20");
    const char* defaults[] = {"1CNR",
                              "4",
                              "0 disable hand detection",
                              "3",
                              "0 Self-learn after return",
                              "0 comparison directly"};
    // Using at() makes a default index outside its list fail with an exception.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(lists[i].entries.at(static_cast<size_t>(lists[i].defaultIndex)), defaults[i]);
}

TEST(DialogLists, HomologyMustBeChosenAndRowsAreWrittenWhole) {
    std::array<std::string, 6> sel = {"NCNR", "----", "1 enable hand detection",
                                      "7",    "----", "1 comparison after capture sucessly"};
    // Only the "----" in the second list blocks the choice; the one in the fifth list is still
    // there when the selections are accepted below.
    EXPECT_FALSE(RegModeSelectionsAccepted(sel));
    sel[1] = "2";
    EXPECT_TRUE(RegModeSelectionsAccepted(sel));

    int rows[6][3];
    std::memset(rows, 0x55, sizeof rows);  // left-overs must not survive
    RowsFromSelections(sel, rows);
    // Each row holds three frame parameters. "NCNR" gives 6, its index in the main mode list; "7"
    // gives 7 itself; "----" gives a row of zeros, its parameter number included; 65 is the 41 hex
    // seen in the frames.
    const int expected[6][3] = {{0, 0, 6}, {0, 1, 2}, {0, 2, 1}, {0, 3, 7}, {0, 0, 0}, {0, 65, 1}};
    for (int r = 0; r < 6; ++r)
        for (int v = 0; v < 3; ++v) EXPECT_EQ(rows[r][v], expected[r][v]) << r << "," << v;
}

}  // namespace
}  // namespace k4
