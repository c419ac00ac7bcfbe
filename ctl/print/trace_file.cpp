#include "ctl/print/trace_file.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/errno_text.h"
#include "base/format.h"
#include "base/hex.h"
#include "image/safe_file.h"

namespace k4::ctl {

TraceFile::~TraceFile() {
    if (m_file)
        std::fclose(m_file);
}

bool TraceFile::Open(const std::string& path, std::string& error) {
    const int fd = OpenOutputFile(path, error);
    if (fd < 0)
        return false;
    if (ftruncate(fd, 0) != 0 || !(m_file = fdopen(fd, "w"))) {
        error = ErrnoText(errno);
        close(fd);
        return false;
    }
    m_path = path;
    return true;
}

std::string TraceFile::Line(const std::string& port, bool sent, const uint8_t* data,
                            size_t length) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    const time_t seconds = now.tv_sec;  // a long in Windows' timeval
    localtime_r(&seconds, &local);
    std::string line =
        StrFormat("%02d:%02d:%02d.%06ld %s %c", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(now.tv_usec), port.c_str(), sent ? '>' : '<');
    line.reserve(line.size() + 3 * length + 2);
    for (size_t i = 0; i < length; ++i) {
        line += ' ';
        line += HexByte(data[i]).substr(0, 2);
    }
    line += '\n';
    return line;
}

void TraceFile::Write(const std::string& line) {
    if (!m_file)
        return;
    // Later errors don't replace the first, which is the cause; EIO stands in when errno was left
    // at zero.
    if (std::fputs(line.c_str(), m_file) < 0 && m_error == 0)
        m_error = errno ? errno : EIO;
}

void TraceFile::Error(const std::string& port, const std::string& message) {
    if (!m_file)
        return;
    std::fprintf(m_file, "# %s error: %s\n", port.c_str(), message.c_str());
    // Flushed at once, so an error line and the traffic before it reach the file even if the run
    // ends abruptly.
    if (std::fflush(m_file) != 0 && m_error == 0)
        m_error = errno ? errno : EIO;
}

std::string TraceFile::Close() {
    if (!m_file)
        return {};
    // Buffered text may fail only now, for example on a full disk, so both the flush and the close
    // are checked.
    if (std::fflush(m_file) != 0 && m_error == 0)
        m_error = errno ? errno : EIO;
    if (std::fclose(m_file) != 0 && m_error == 0)
        m_error = errno ? errno : EIO;
    m_file = nullptr;
    if (m_error == 0)
        return {};
    return "cannot write the trace " + m_path + " (" + ErrnoText(m_error) +
           "): the file may hold only part of the traffic";
}

}  // namespace k4::ctl
