// A module written by hand on a pseudo-terminal: it answers each of the host's writes with the
// bytes its script gives, whatever the protocol would want, and keeps what the host wrote.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/pty.h"

namespace k4::test {

// What the module does after the host's next write: that write's size (8 for a frame, 121 for
// a download packet), then the bytes it answers with.
struct Turn {
    size_t writeSize;
    std::vector<uint8_t> answer;
};

class ScriptedModule {
  public:
    explicit ScriptedModule(std::vector<Turn> turns) : m_turns(std::move(turns)) {
        m_thread = std::thread([this] {
            for (const Turn& turn : m_turns) {
                const std::vector<uint8_t> got = pty.Read(turn.writeSize);
                m_wrote.insert(m_wrote.end(), got.begin(), got.end());
                if (got.size() != turn.writeSize)
                    return;  // the host stopped writing: the script ends here
                pty.Write(turn.answer);
            }
        });
    }
    ~ScriptedModule() { Join(); }
    ScriptedModule(const ScriptedModule&) = delete;
    ScriptedModule& operator=(const ScriptedModule&) = delete;

    // Once the host has ended: every byte it wrote, the script's turns and what followed them.
    std::vector<uint8_t> Wrote() {
        Join();
        const std::vector<uint8_t> rest = pty.ReadAvailable();
        m_wrote.insert(m_wrote.end(), rest.begin(), rest.end());
        return m_wrote;
    }
    // Once the host has ended: what it wrote after the script's last turn.
    std::vector<uint8_t> WroteAfterScript() {
        Join();
        return pty.ReadAvailable();
    }

    Pty pty;

  private:
    void Join() {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::vector<Turn> m_turns;
    std::vector<uint8_t> m_wrote;
    std::thread m_thread;
};

}  // namespace k4::test
