// The words the module and its operators share: enrollment modes, baud codes, LED colours and
// periods, the enrollment parameter rows, the user-number check and the pauses the module
// needs between commands. The window fills its lists from here, k4ctl checks its options here
// and k4sim names its settings here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace k4 {

// The entry "----" of a list: nothing chosen.
inline constexpr const char* kNoChoice = "----";

// ---------------------------------------------------------------- enrollment modes

// A mode is its index in the Reg Mode list.
enum EnrollMode : int {
    ENROLL_MODE_1C3R = 0,
    ENROLL_MODE_3C3R = 1,
    ENROLL_MODE_2C2R = 2,
    ENROLL_MODE_MOFN = 3,
    ENROLL_MODE_NONE = 4,  // the "----" entry
    ENROLL_MODE_1CNR = 5,
    ENROLL_MODE_NCNR = 6,
};

// The Reg Mode list, in mode order ("----" at ENROLL_MODE_NONE).
const std::array<const char*, 7>& EnrollModeEntries();
// "1C3R", "3C3R", "2C2R", "MOFN", "1CNR", "NCNR" for the enrollment modes; "" for any other.
const char* EnrollModeName(int mode);
// The mode of one of those names; -1 for any other text.
int EnrollModeOfName(std::string_view name);
// The enrollment mode a version text names, as the window reads it: the first of "2C2R",
// "1C3R", "3C3R" and "MOFN" found, in that order of search; 1C3R when none is.
int RegModeFromVersionText(std::string_view text);
// The same, but "NCNR" and "1CNR" are looked for first: a program that keeps no mode of its own
// (the window keeps the one "Set" configured) reads those from the text too.
int EnrollModeOfVersionText(std::string_view text);

// ---------------------------------------------------------------- baud rates

// The rates of the main baud list, in order: entry i is baud code i + 1.
const std::vector<std::string>& BaudListEntries();
// The baud code of a rate of that list, 0 for any other rate.
int BaudCodeOfRate(uint32_t rate);
// The rate of a baud code of that list, 0 for any other code.
uint32_t RateOfBaudCode(int code);
// The rates the Set BaudRate dialog offers (codes 1 to 7).
const std::vector<std::string>& BaudDialogEntries();
// The module switches once its reply has left: the link follows this long after the command.
inline constexpr int BAUD_FOLLOW_DELAY = 600;  // ms

// ---------------------------------------------------------------- LED

struct NamedCode {
    const char* entry;
    int code;
};
// The colour list ("R" ... "ALL OFF"); a set bit switches a colour off: bit 2 red, bit 1 green,
// bit 0 blue.
std::span<const NamedCode> LedColors();
// The display period list ("0.5s" ... "2s"), in units of 10 ms.
std::span<const NamedCode> LedPeriods();
// The code of a list entry; -1 for "----" or any text not in the list.
int LedColorCode(std::string_view entry);
int LedPeriodCode(std::string_view entry);
inline constexpr int LED_ALL_OFF = 7;

// ---------------------------------------------------------------- enrollment parameters

// The six parameters, in the order their rows are sent: the entries each can take and the
// one chosen by default.
struct EnrollParamChoice {
    std::vector<std::string> entries;
    int defaultIndex;
};
inline constexpr size_t ENROLL_PARAM_ROWS = 6;
using EnrollParamSelections = std::array<std::string, ENROLL_PARAM_ROWS>;
const std::array<EnrollParamChoice, ENROLL_PARAM_ROWS>& EnrollParamChoices();
// False when the homology level is "----": the module needs one.
bool RegModeSelectionsAccepted(const EnrollParamSelections& selections);
// The parameter rows (P1, P2, P3) of accepted selections; a "----" leaves its row at 0, 0, 0.
void RowsFromSelections(const EnrollParamSelections& selections, int rows[6][3]);
// The rows go out no closer than this.
inline constexpr int ENROLL_STEP_DELAY = 500;  // ms

// ---------------------------------------------------------------- user numbers

// A typed user number, read as strtoul reads it, is valid from 1 to 65535.
enum class UserNumCheck { Ok, NotANumber, OutOfRange };
UserNumCheck CheckUserNum(const std::string& text, unsigned& number);
inline constexpr const char* kUserNumNotANumber = "Enter a positive integer.";
inline constexpr const char* kUserNumOutOfRange = "Enter an integer between 1 and 65535.";

// ---------------------------------------------------------------- the other command set

// After the switch packet, the module is given this long to take it before the port closes.
inline constexpr int SWITCH_PAUSE = 20;  // ms

}  // namespace k4
