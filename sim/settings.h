// The module's settings (K4Module::Options) that the k4sim options and the control lines set:
// one row each, which both parsers walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/k4_module.h"

namespace k4 {

// A number, decimal or 0x-prefixed hexadecimal, at most max.
std::optional<uint64_t> ParseSimNumber(std::string_view text, uint64_t max);

// A user as given to "--user N:ROLE[:FINGER]" and "user add N ROLE [FINGER]": N 1..65535,
// ROLE 1..3 (1 when absent), FINGER a 32-bit number (N when absent).
std::optional<std::pair<unsigned, SimUser>> ParseSimUser(std::string_view number,
                                                         std::optional<std::string_view> role,
                                                         std::optional<std::string_view> finger);

// What an option or a control line takes after its name.
enum class SettingTakes : uint8_t {
    Nothing,  // sets the value `fixed`
    Number,   // a number up to `max`
    OnOff,    // a control word: on, off, 1 or 0
    Text,
};

struct SettingValue {
    uint64_t number = 0;  // Nothing: fixed; Number; OnOff: 1 or 0
    std::string_view text;
    bool fromControl = false;
};

struct SimSetting {
    const char* option = nullptr;  // "--times"; nullptr when no option sets it
    SettingTakes optionTakes = SettingTakes::Nothing;
    const char* control = nullptr;  // "times", "verify complement"; nullptr: no control line
    SettingTakes controlTakes = SettingTakes::Nothing;
    uint64_t max = 0;    // Number: the largest that parses
    uint64_t fixed = 0;  // Nothing: the value set
    // False when the value is refused; the options are then left as they were.
    bool (*set)(K4Module::Options& options, const SettingValue& value) = nullptr;
    const char* optionRefusal = nullptr;   // k4sim's message when set refuses: "--times 3..20"
    const char* controlRefusal = nullptr;  // the control line's error for a bad value
    const char* optionHelp = nullptr;      // its lines in k4sim --help
    const char* controlHelp = nullptr;     // its lines in the control help
};

// The rows, in the order of k4sim --help.
const std::vector<SimSetting>& SimSettings();

// The row whose option is exactly this, or nullptr.
const SimSetting* SettingOfOption(std::string_view option);
// The row whose control name is exactly this ("verify complement"), or nullptr.
const SimSetting* SettingOfControl(std::string_view name);

// The value of a k4sim option that takes a number up to max (value nullptr: none followed it);
// nullopt with the message in error when it is none.
std::optional<uint64_t> OptionNumber(const char* option, const char* value, uint64_t max,
                                     std::string& error);

// Applies option row.option with its value (nullptr when none followed it; ignored unless the
// option takes one). Empty when done, else k4sim's message ("--seed needs a number up to ...").
// `used` tells whether the value was taken.
std::string ApplySettingOption(const SimSetting& row, const char* value, K4Module::Options& options,
                               bool& used);

// How many words of the line the name ("times", "verify complement") matches at its start:
// all of the name's, or 0.
size_t ControlNameWords(const std::vector<std::string_view>& words, std::string_view name);

// The control line's words, when a row's control name and value fit them: nullopt when none
// does; else "" when applied, or the error text.
std::optional<std::string> ApplySettingLine(const std::vector<std::string_view>& words,
                                            K4Module::Options& options);

}  // namespace k4
