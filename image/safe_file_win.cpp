#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/errno_text.h"
#include "base/format.h"
#include "image/safe_file.h"

// On Windows the bytes go to a temporary file in the same folder, are flushed to the disk and
// the temporary is moved over the destination (replace-existing, write-through); the temporary
// is removed on any failure.
namespace k4 {

namespace {

std::string SystemText(DWORD error) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n ? std::string(text, n) : StrFormat("error %lu", error);
    if (text)
        LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}

// Whether the path's last part is one of the names Windows keeps for its devices in every
// folder (CON, NUL, COM1, LPT1, ..., also with an extension or trailing spaces): opening
// "COM1" or "nul.txt" opens the device, and a port may act on an open.
bool IsDeviceName(const std::string& path) {
    const size_t slash = path.find_last_of("\\/:");
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

constexpr char kNotRegular[] = "not a regular file";

}  // namespace

FileWriteResult WriteFileReplacing(const std::string& path, const uint8_t* data, size_t size,
                                   std::string& reason) {
    if (IsDeviceName(path)) {
        reason = kNotRegular;
        return FileWriteResult::CannotOpen;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        reason = SystemText(ERROR_ACCESS_DENIED);
        return FileWriteResult::CannotOpen;
    }
    const std::string tmp = path + StrFormat(".k4tmp-%lu", GetCurrentProcessId());
    HANDLE file = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = SystemText(GetLastError());
        return FileWriteResult::CannotOpen;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < size) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1 << 20));
        ok = WriteFile(file, data + done, chunk, &wrote, nullptr) && wrote > 0;
        done += wrote;
    }
    ok = ok && FlushFileBuffers(file);
    const DWORD writeError = ok ? 0 : GetLastError();
    CloseHandle(file);
    if (!ok || !MoveFileExA(tmp.c_str(), path.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason = SystemText(ok ? GetLastError() : writeError);
        DeleteFileA(tmp.c_str());
        return FileWriteResult::WriteFailed;
    }
    return FileWriteResult::Written;
}

// Windows has no folder that every account shares with a sticky bit: nothing to refuse.
std::string SharedFolderRefusal(const std::string&) {
    return {};
}

int OpenOutputFile(const std::string& path, std::string& reason, bool* refused) {
    if (refused)
        *refused = false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (IsDeviceName(path) ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))) {
        reason = kNotRegular;
        return -1;
    }
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        reason = ErrnoText(errno);
        return -1;
    }
    // Whatever else leads to a device (a pipe's or a device's own path) is let go of again.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) {
        _close(fd);
        reason = kNotRegular;
        return -1;
    }
    return fd;
}

}  // namespace k4
