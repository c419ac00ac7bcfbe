// The traffic trace (--trace): every frame and packet, sent (>) and received (<), time-stamped,
// and each port's error. Not locked itself: the printer calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace k4::ctl {

class TraceFile {
  public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_file != nullptr; }
    // The line of a frame or packet: "12:00:01.000123 COM41 > F5 0C ...".
    static std::string Line(const std::string& port, bool sent, const uint8_t* data, size_t length);
    void Write(const std::string& line);
    void Error(const std::string& port, const std::string& message);
    // Closes the file; "" when every line was written, otherwise why not (a full disk, the file
    // size limit): the file may hold only part of the traffic.
    std::string Close();

  private:
    std::FILE* m_file = nullptr;
    std::string m_path;
    int m_error = 0;  // the first failed write's errno
};

}  // namespace k4::ctl
