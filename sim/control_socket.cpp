/*
 * Carries control lines over a Unix stream socket, with the server and a client for it. The server
 * never waits: after Open, its owner repeats AddPollFds, poll and Handle, and Handle accepts
 * clients, passes each complete line to the handler and queues the answer in the connection until
 * the socket takes it. The client, SendControlLine, sends one line, closes its sending side and
 * reads until the server hangs up. Both sides rely on that half-close to find the end of the
 * exchange.
 */
#include "sim/control_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/errno_text.h"
#include "serial/port_map.h"

namespace k4 {

namespace {

constexpr const char* SOCKET_SUFFIX = ".ctl";

std::string Errno(const std::string& what) {
    return what + ": " + ErrnoText(errno);
}

// The address of path; false when it does not fit.
bool AddressOf(const std::string& path, sockaddr_un& addr) {
    // The structure is zeroed and the path must be shorter than the array, so a terminating null
    // always remains after the copied bytes.
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

std::string ControlSocketPathOfLink(const std::string& linkPath) {
    return linkPath + SOCKET_SUFFIX;
}

std::string ControlSocketPath(unsigned comNumber) {
    return ControlSocketPathOfLink(VirtualPortDir() + "/COM" + std::to_string(comNumber));
}

// True only if the file is a socket and connecting to it is refused, which is what happens when no
// process listens. Any other failure gives false, so a doubtful file counts as in use. lstat does
// not follow a symlink, so a link to a socket does not qualify.
bool ControlSocketAbandoned(const std::string& path) {
    struct stat st;
    sockaddr_un addr;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || !AddressOf(path, addr))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Not blocking: a served socket whose backlog is full answers EAGAIN, not a refusal.
    const bool refused = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                         errno == ECONNREFUSED;
    // The result is worked out before this call, which could change errno.
    close(fd);
    return refused;
}

// May be called on an open server, which is closed first. After a failure nothing stays open.
bool ControlServer::Open(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        // The message was built by the caller, so the errno in it is from the failed call and not
        // from this cleanup.
        Close();
        return false;
    };
    Close();
    sockaddr_un addr;
    if (!AddressOf(path, addr))
        return fail("control socket " + path + ": the path is too long for a socket");
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return fail(Errno("control socket"));
    // Left behind by a simulator that did not stop cleanly; only a socket is replaced.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path.c_str());
    if (bind(m_listen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail(Errno("control socket " + path));
    // Set only once bind has succeeded, since Close unlinks this path: a failed bind must not
    // remove a file that this server did not create.
    m_path = path;
    // Done before listen, because connections are refused until then: no client can get in before
    // the mode has been set.
    chmod(path.c_str(), 0600);
    if (listen(m_listen, 8) != 0)
        return fail(Errno("control socket " + path));
    return true;
}

// Can be called repeatedly: the cleared descriptor and path leave nothing for a second call to do.
void ControlServer::Close() {
    for (auto& c : m_connections) close(c.fd);
    m_connections.clear();
    if (m_listen >= 0)
        close(m_listen);
    m_listen = -1;
    if (!m_path.empty())
        unlink(m_path.c_str());
    m_path.clear();
}

void ControlServer::AddPollFds(std::vector<pollfd>& fds) const {
    if (m_listen < 0)
        return;
    fds.push_back({m_listen, POLLIN, 0});
    for (const auto& c : m_connections) {
        // A client that has finished sending stays readable at its end of file, so asking for
        // POLLIN again would make poll return at once every time. POLLOUT is left out for the same
        // reason while nothing is queued.
        short events = c.readDone ? 0 : POLLIN;
        if (!c.out.empty())
            events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
    }
}

// fds may hold the owner's other descriptors too; those matching no connection are skipped.
// Returns true once a handled line asks to quit.
bool ControlServer::Handle(const std::vector<pollfd>& fds, const Handler& handler) {
    if (m_listen < 0)
        return false;
    bool quit = false;
    for (const pollfd& p : fds) {
        if (!p.revents)
            continue;
        if (p.fd == m_listen) {
            Accept();
            continue;
        }
        // Looked up anew for each descriptor, as Accept may have moved the vector's elements.
        auto it = std::find_if(m_connections.begin(), m_connections.end(),
                               [&](const Connection& c) { return c.fd == p.fd; });
        if (it == m_connections.end())
            continue;
        // A hang-up also goes to Read, because lines sent before it may still be waiting. Read
        // stands left of the "||" so that it runs even when quit is already true.
        if (p.revents & (POLLIN | POLLHUP | POLLERR))
            quit = Read(*it, handler) || quit;
        // Tried without waiting for POLLOUT, so a short answer usually leaves in the same round.
        if (!it->dead)
            Write(*it);
    }
    // A connection ends when it is broken, or when the client is done and all is answered.
    std::erase_if(m_connections, [](const Connection& c) {
        // Descriptors are closed only after the loop. Closed earlier, a number could be reused by
        // a newly accepted client and be taken for the old one in fds.
        const bool over = c.dead || (c.readDone && c.out.empty());
        if (over)
            close(c.fd);
        return over;
    });
    return quit;
}

// Takes all waiting clients, until accept4 has no more or fails. One beyond the limit is told so
// and closed, which keeps it from waiting in the backlog without an answer.
void ControlServer::Accept() {
    for (;;) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (m_connections.size() >= MAX_CONNECTIONS) {
            static constexpr char busy[] = "error: too many control connections\n";
            (void)!send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
            close(fd);
            continue;
        }
        Connection c;
        c.fd = fd;
        m_connections.push_back(std::move(c));
    }
}

// Reads until the socket is empty and keeps an unfinished line in the connection for the next
// round. Lines that follow a "quit" in the same input are still answered.
bool ControlServer::Read(Connection& c, const Handler& handler) {
    bool quit = false;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                c.dead = true;
            break;
        }
        if (n == 0) {
            c.readDone = true;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char ch = buf[i];
            if (ch == '\n') {
                // The end of an overlong line only ends the skipping; its error was queued when
                // the limit was passed.
                if (!c.skipping)
                    quit = Answer(c, c.in, handler) || quit;
                c.in.clear();
                c.skipping = false;
            } else if (c.skipping) {
                // the rest of a line already refused
            } else if (c.in.size() >= MAX_LINE) {
                c.in.clear();
                c.skipping = true;
                c.out += "error: line longer than " + std::to_string(MAX_LINE) + " bytes\n";
            } else {
                c.in += ch;
            }
        }
        // Checked after each block, so the queue can pass the limit by the answers to one block.
        if (c.out.size() > MAX_PENDING) {
            c.dead = true;  // it sends but does not read its answers
            break;
        }
    }
    if (c.readDone && !c.skipping && !c.in.empty()) {  // a last line without a newline
        quit = Answer(c, c.in, handler) || quit;
        c.in.clear();
    }
    return quit;
}

// An empty text queues nothing, not even a newline, so a client cannot count on one answer per
// line.
bool ControlServer::Answer(Connection& c, const std::string& line, const Handler& handler) {
    const ControlResult r = handler(line);
    if (!r.text.empty())
        c.out += r.text + "\n";
    return r.quit;
}

void ControlServer::Write(Connection& c) {
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                c.dead = true;
            return;
        }
        // A partial send leaves the rest queued, and AddPollFds then asks for POLLOUT.
        c.out.erase(0, static_cast<size_t>(n));
    }
}

// answer receives the server's text, or the reason when there is no server. The timeout starts
// once connected and covers sending and answer together: of 500 ms, 300 spent on sending leave 200
// for the answer.
ControlReply SendControlLine(const std::string& path, const std::string& line,
                             std::chrono::milliseconds timeout, std::string* answer) {
    auto noServer = [&](const std::string& why) {
        if (answer)
            *answer = why;
        return ControlReply::NoServer;
    };
    sockaddr_un addr;
    if (!AddressOf(path, addr))
        return noServer(path + ": the path is too long for a socket");
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return noServer(Errno("socket"));
    // Closes the socket on every return below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return noServer(Errno(path));

    const std::string text = line + "\n";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto waitFor = [&](short events) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, events, 0};
        return left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) > 0;
    };
    for (size_t sent = 0; sent < text.size();) {
        if (!waitFor(POLLOUT))
            return noServer(path + ": the simulator does not take the line");
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return noServer(Errno(path));
        if (n > 0)
            sent += static_cast<size_t>(n);
    }
    // The server takes this as the end of input and closes once all is answered, which ends the
    // loop below. Without it both sides would wait until the timeout.
    shutdown(fd, SHUT_WR);

    std::string reply;
    for (;;) {
        if (!waitFor(POLLIN))
            return noServer(path + ": no answer from the simulator in time");
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return noServer(Errno(path));
        }
        if (n == 0)
            break;
        reply.append(buf, static_cast<size_t>(n));
        // The limit is the one the server sets for its own queue.
        if (reply.size() > ControlServer::MAX_PENDING)
            return noServer(path + ": the answer is too long");
    }
    // Only the last newline goes; those within an answer of several lines stay.
    if (!reply.empty() && reply.back() == '\n')
        reply.pop_back();
    // Tests for the prefix that refused commands carry.
    const bool refused = reply.rfind("error:", 0) == 0;
    if (answer)
        *answer = std::move(reply);
    return refused ? ControlReply::Refused : ControlReply::Answered;
}

}  // namespace k4
