/*
 * Builds the table of the six enrollment parameter lists on the first call and returns the same
 * table afterwards.
 */
#include "console/dialog_logic.h"

namespace k4 {

const std::array<RegModeList, 6>& RegModeLists() {
    static const std::array<RegModeList, 6> lists = [] {
        // Ids, labels and EnrollParamChoices() are joined by index, so a change of order in one
        // must be made in all three.
        static constexpr int ids[] = {1061, 1063, 1064, 1065, 1066, 1067};
        static constexpr const char* labels[] = {
            "RegMode：",      "Homology check level：", "Raise hand DET SET ：",
            "CaptureTimes：", "Self-learning Sign：",   "Mark after acquisition：",
        };
        std::array<RegModeList, 6> out;
        for (size_t i = 0; i < out.size(); ++i) {
            const EnrollParamChoice& c = EnrollParamChoices()[i];
            out[i] = {ids[i], labels[i], c.entries, c.defaultIndex};
        }
        return out;
    }();
    return lists;
}

}  // namespace k4
