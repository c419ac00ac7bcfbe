// What the enrollment configuration dialog shows, apart from how it is drawn: its six lists
// with their control ids and captions. The entries, the user-number check and the baud list
// are the shared vocabulary (protocol/vocabulary.h).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "protocol/vocabulary.h"

namespace k4 {

// CSetRegModeDlg: the six lists, in order.
struct RegModeList {
    int id;
    std::string label;
    std::vector<std::string> entries;
    int defaultIndex;
};
const std::array<RegModeList, 6>& RegModeLists();
inline constexpr const char* kHomologyRefusal = "Select the homology check level！";

}  // namespace k4
