// What the small dialogs decide, apart from how they are drawn: the user-number check, the
// baud list, and the lists of the enrollment configuration dialog.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace k4 {

// GetUserNum: the edit's text read as an unsigned decimal number, 1 to 65535.
enum class UserNumCheck { Ok, NotANumber, OutOfRange };
UserNumCheck CheckUserNum(const std::string& text, unsigned& number);
inline constexpr const char* kUserNumNotANumber = "Enter a positive integer.";
inline constexpr const char* kUserNumOutOfRange = "Enter an integer between 1 and 65535.";

// SetBaudRate: list 1020.
const std::vector<std::string>& BaudDialogEntries();

// CSetRegModeDlg: the six lists, in order.
struct RegModeList {
    int id;
    std::string label;
    std::vector<std::string> entries;
    int defaultIndex;
};
const std::array<RegModeList, 6>& RegModeLists();
inline constexpr const char* kHomologyRefusal = "Select the homology check level！";
// False when the homology list shows "----" (the dialog then refuses OK).
bool RegModeSelectionsAccepted(const std::array<std::string, 6>& selections);
// The parameter rows for accepted selections; a "----" leaves its row at 0, 0, 0.
void RowsFromSelections(const std::array<std::string, 6>& selections, int rows[6][3]);

}  // namespace k4
