/*
 * Builds the exit status list for the help text by expanding the status table once, with one call
 * of a local function per row.
 */
#include "ctl/exit_codes.h"

#include "base/format.h"

namespace k4::ctl {

std::string ExitStatusHelp() {
    std::string text;
    auto row = [&text](int code, const std::string& meaning) {
        text += StrFormat("  %-3d %s", code, meaning.c_str());
        // The search starts at the meaning just appended, so earlier rows are not indented again.
        // Six spaces match the two, three and one columns before the meaning.
        for (size_t at = text.find('\n', text.size() - meaning.size()); at != std::string::npos;
             at = text.find('\n', at + 1))
            text.insert(at + 1, "      ");
        text += '\n';
    };
#define K4_CTL_EXIT_ROW(name, code, meaning) row(code, meaning);
    K4_CTL_EXIT_STATUSES(K4_CTL_EXIT_ROW)
#undef K4_CTL_EXIT_ROW
    return text;
}

}  // namespace k4::ctl
