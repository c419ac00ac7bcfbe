// The control channel beside a virtual port: a Unix stream socket "COM<n>.ctl" next to the
// COM<n> link. Whoever connects sends control lines (sim/control.h), one per line, and gets
// the answer of each line, followed by a newline, in order; a line with an empty answer (an
// empty line) gets none. "k4sim ctl COM<n> LINE..." is the client.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sim/control.h"

namespace k4 {

// "<dir>/COM<n>.ctl": the control socket of the port whose link is "<dir>/COM<n>".
std::string ControlSocketPathOfLink(const std::string& linkPath);
// The control socket of COM<n> in VirtualPortDir().
std::string ControlSocketPath(unsigned comNumber);

// True when path is a socket on which nothing listens: the simulator that made it was killed
// before it could remove it. False for a socket that is served, for any other file and when
// there is nothing at path.
bool ControlSocketAbandoned(const std::string& path);

// The serving side, driven by its owner's poll loop on one thread.
class ControlServer {
  public:
    using Handler = std::function<ControlResult(const std::string& line)>;

    static constexpr size_t MAX_LINE = 4096;         // longer lines are refused
    static constexpr size_t MAX_CONNECTIONS = 16;    // more are turned away
    static constexpr size_t MAX_PENDING = 1u << 20;  // unread answers before a client is dropped

    ControlServer() = default;
    ~ControlServer() { Close(); }
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on path. A socket file already there is replaced: the caller owns the port it
    // belongs to. False with a reason when it fails; nothing is left open then.
    bool Open(const std::string& path, std::string* error);
    // Closes every connection and removes the socket file.
    void Close();
    bool IsOpen() const { return m_listen >= 0; }
    const std::string& Path() const { return m_path; }

    // Appends the descriptors to poll, with the events wanted.
    void AddPollFds(std::vector<pollfd>& fds) const;
    // Serves what poll reported for these descriptors (others in fds are ignored): accepts,
    // reads, answers each complete line through handler, writes answers. True when a line
    // was answered with quit; the connections stay open until Close.
    bool Handle(const std::vector<pollfd>& fds, const Handler& handler);

  private:
    struct Connection {
        int fd = -1;
        std::string in, out;
        bool skipping = false;  // dropping the rest of an over-long line
        bool readDone = false;  // the client shut its side down
        bool dead = false;
    };

    void Accept();
    bool Read(Connection& c, const Handler& handler);
    bool Answer(Connection& c, const std::string& line, const Handler& handler);
    void Write(Connection& c);

    std::string m_path;
    int m_listen = -1;
    std::vector<Connection> m_connections;
};

enum class ControlReply {
    Answered,  // the line was accepted; the answer is in *answer
    Refused,   // the simulator answered with an error, in *answer
    NoServer,  // nothing serves that socket; the reason is in *answer
};

// Sends one line to the control socket at path and reads its answer (without the final
// newline) until the simulator closes the connection or the time runs out.
ControlReply SendControlLine(const std::string& path, const std::string& line,
                             std::chrono::milliseconds timeout, std::string* answer);

}  // namespace k4
