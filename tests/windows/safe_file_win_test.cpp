// The whole-or-nothing writer and the output-file opener of the Windows build, run as .exe
// under Wine: the new bytes go to a temporary beside the destination that is moved over it;
// what cannot be written is left as it was, with no temporary behind.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/safe_file.h"
#include "tests/support/temp_dir.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names in the folder: no temporary may be left behind.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

FileWriteResult Write(const fs::path& path, const std::string& bytes, std::string& reason) {
    return WriteFileReplacing(path.string(), reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size(), reason);
}

TEST(WindowsWholeFile, WritesNewAndReplacesExistingWithNoTemporaryLeft) {
    TempDir dir("k4win");
    const fs::path out = fs::path(dir.Path()) / "out.bmp";
    std::string reason;
    ASSERT_EQ(Write(out, std::string("first\0bytes", 11), reason), FileWriteResult::Written)
        << reason;
    EXPECT_EQ(Contents(out), std::string("first\0bytes", 11));
    // Shorter than before: nothing of the old file's tail stays.
    ASSERT_EQ(Write(out, "new", reason), FileWriteResult::Written) << reason;
    EXPECT_EQ(Contents(out), "new");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.bmp"});
}

TEST(WindowsWholeFile, WhatCannotBeWrittenIsLeftAsItWas) {
    TempDir dir("k4win");
    const fs::path readOnly = fs::path(dir.Path()) / "kept.bmp";
    Put(readOnly, "old");
    ASSERT_TRUE(SetFileAttributesA(readOnly.string().c_str(), FILE_ATTRIBUTE_READONLY));
    fs::create_directory(fs::path(dir.Path()) / "folder");
    const struct {
        fs::path path;
        FileWriteResult want;
    } cases[] = {
        {readOnly, FileWriteResult::CannotOpen},
        {fs::path(dir.Path()) / "folder", FileWriteResult::CannotOpen},
        {fs::path(dir.Path()) / "missing" / "out.bmp", FileWriteResult::CannotOpen},
        // A device's name is no file in any folder: COM1 would be the port itself.
        {fs::path(dir.Path()) / "COM1", FileWriteResult::CannotOpen},
        {fs::path(dir.Path()) / "nul.bmp", FileWriteResult::CannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string reason;
        EXPECT_EQ(Write(c.path, "new", reason), c.want);
        EXPECT_FALSE(reason.empty());
    }
    EXPECT_EQ(Contents(readOnly), "old");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder", "kept.bmp"}));
    SetFileAttributesA(readOnly.string().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsOutputFile, OpensFilesOnlyAndTruncatesNothing) {
    TempDir dir("k4win");
    const fs::path trace = fs::path(dir.Path()) / "COM5-20250101T000000Z.trace";
    Put(trace, "kept");
    std::string reason;
    const int fd = OpenOutputFile(trace.string(), reason);
    ASSERT_GE(fd, 0) << reason;
    _close(fd);
    EXPECT_EQ(Contents(trace), "kept");
    for (const std::string name : {"folder", "CON", "aux.txt", "LPT1", "com9.trace", "NUL "}) {
        SCOPED_TRACE(name);
        if (name == "folder")
            fs::create_directory(fs::path(dir.Path()) / name);
        EXPECT_EQ(OpenOutputFile((fs::path(dir.Path()) / name).string(), reason), -1);
        EXPECT_EQ(reason, "not a regular file");
    }
}

}  // namespace
}  // namespace k4::test
