// The simulated module as a process of its own (the k4sim program), so that the tool's resource
// usage counts none of the module's work.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace k4::bench {

class SimProcess {
  public:
    SimProcess() = default;
    ~SimProcess();  // Stop()
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the program with these arguments and reads its first line "COM<n> <device> <link>".
    // The program dies with this process (parent-death signal) should the bench end abnormally.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               std::string& error);
    // "quit" on its standard input, then a bounded wait; SIGKILL if it does not end.
    void Stop();

    unsigned ComNumber() const { return m_comNumber; }
    const std::string& DevicePath() const { return m_device; }

  private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    unsigned m_comNumber = 0;
    std::string m_device;
};

// A private folder for the virtual port links (XDG_RUNTIME_DIR points at it while it lives);
// removed with everything in it at the end.
class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    bool Valid() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    std::string SysDir() const { return m_path + "/sys"; }
    std::string PortDir() const { return m_path + "/k4tool/ports"; }

  private:
    std::string m_path;
};

}  // namespace k4::bench
