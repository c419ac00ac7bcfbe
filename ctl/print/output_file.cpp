#include "ctl/print/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/errno_text.h"
#include "image/safe_file.h"

namespace k4::ctl {

std::optional<Failure> CheckOutputFile(const std::string& path) {
    if (path.empty() || path == "-")
        return std::nullopt;
    auto fail = [&](const std::string& reason) {
        return Failure{EXIT_CANT_CREATE, "cannot write " + path + ": " + reason};
    };
    // The rule the write keeps in shared sticky folders, said before the port is opened.
    if (std::string rule = SharedFolderRefusal(path); !rule.empty())
        return fail(rule);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return fail("it is a folder");
        if (!S_ISREG(st.st_mode))
            return fail("it is not a regular file");
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return fail(ErrnoText(errno));
        return std::nullopt;
    }
    if (errno != ENOENT)
        return fail(ErrnoText(errno));
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const std::string folder = parent.empty() ? std::string(".") : parent;
    if (::stat(folder.c_str(), &st) != 0)
        return fail("the folder " + folder + ": " + ErrnoText(errno));
    if (!S_ISDIR(st.st_mode))
        return fail(folder + " is not a folder");
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return fail("the folder " + folder + ": " + ErrnoText(errno));
    return std::nullopt;
}

}  // namespace k4::ctl
