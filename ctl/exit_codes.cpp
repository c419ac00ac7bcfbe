#include "ctl/exit_codes.h"

#include "base/format.h"

namespace k4::ctl {

std::string ExitStatusHelp() {
    std::string text;
    auto row = [&text](int code, std::string meaning) {
#ifdef _WIN32
        // Windows gives no permission error of its own (a port another program holds is
        // refused as busy) and names no holder.
        if (code == EXIT_NO_PERMISSION)
            return;
        if (code == EXIT_PORT_BUSY)
            meaning = "the port is busy: another program has it open";
#endif
        text += StrFormat("  %-3d %s", code, meaning.c_str());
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
