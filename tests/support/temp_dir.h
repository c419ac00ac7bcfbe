// A private folder for one test (or one run): made empty under /tmp, and removed with all it
// holds when the object goes, folders a test left read-only included.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace k4::test {

class TempDir {
  public:
    // The folder is /tmp/<prefix>-XXXXXX (or under base), whatever TMPDIR says: the simulator
    // puts its control socket in there, and a socket's path must stay short. Throws when it
    // cannot be made, which fails the test.
    explicit TempDir(const std::string& prefix = "k4test", const std::string& base = "/tmp") {
#if defined(_WIN32)
        (void)base;
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "\\" + prefix + "-XXXXXX";
        if (::_mktemp_s(pattern.data(), pattern.size() + 1) != 0 ||
            !std::filesystem::create_directory(pattern))
            throw std::runtime_error("cannot make " + pattern);
#else
        std::string pattern = base + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
#endif
        m_path = pattern;
    }
    ~TempDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        const auto open = [](const fs::path& dir) {
            std::error_code ignored;
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        };
        // Each folder is opened before the walk enters it; links are not followed.
        open(m_path);
        for (fs::recursive_directory_iterator it(m_path, ec), end; !ec && it != end;
             it.increment(ec))
            if (fs::is_directory(it->symlink_status(ec)))
                open(it->path());
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const {
        return m_path;
    }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return std::filesystem::path(m_path) / name;
    }

  private:
    std::string m_path;
};

}  // namespace k4::test
