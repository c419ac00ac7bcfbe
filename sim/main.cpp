// k4sim: a software fingerprint module on a pseudo-terminal, registered as a virtual COM port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/port_name.h"
#include "k4_version.h"
#include "serial/port_map.h"
#include "sim/control.h"
#include "sim/control_socket.h"
#include "sim/settings.h"
#include "sim/sim_on_pty.h"

namespace {

// Acts as a client when the first argument is "ctl", otherwise as a server for one or more
// simulated modules. The server parses its options, sets up the signal pipe, starts the modules in
// turn, prints a line for each and then stays in Serve. That is one poll loop over the signal
// pipe, standard input and the control sockets; lines from either source end in the same Control
// call of a module. Module::running is the state they share: loops skip a module once End has
// cleared it, and Serve returns when none is left running.
constexpr unsigned MAX_COUNT = 64;
constexpr auto CTL_TIMEOUT = std::chrono::seconds(10);
constexpr int EXIT_UNAVAILABLE = 69;  // sysexits' EX_UNAVAILABLE

// Carries signals into the poll loop: OnSignal writes the number to end 1, Serve waits on end 0.
int g_signalPipe[2] = {-1, -1};

// Does no more than a write, because few calls are allowed in a signal handler. errno is restored
// since the interrupted code may be about to read it. The pipe is non-blocking, so a full one
// loses the byte instead of hanging the handler.
void OnSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    (void)!write(g_signalPipe[1], &b, 1);
    errno = saved;
}

void Usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: k4sim [options]\n"
        "       k4sim ctl COM<n> LINE...\n"
        "A software fingerprint module on a pseudo-terminal. It registers the terminal as a\n"
        "virtual COM port (a link COM<n> in %s)\n"
        "with a control socket COM<n>.ctl beside it, prints one line\n"
        "\"COM<n> <device> <link>\" (\"- <device> -\" with --no-register) and serves until\n"
        "\"quit\" on standard input, SIGINT or SIGTERM; the link and the socket are removed at\n"
        "exit, and when a hang-up fault cuts the line (exit status 3).\n"
        "\n"
        "Options:\n"
        "  --count N                serve N independent modules (1..%u, default 1), each on\n"
        "                           its own terminal, link and control socket, one line each;\n"
        "                           the other options apply to every one\n"
        "  --com N                  register as COM<N> (with --count, COM<N> upwards; default:\n"
        "                           the lowest numbers free of links and of this machine's\n"
        "                           serial ports)\n"
        "  --no-register            create no COM link and no control socket; use the device\n"
        "  --log                    log every frame received and sent, in hexadecimal, on stderr\n"
        "  --pace                   keep to the line rate both ways: replies in chunks, each\n"
        "                           once it would have arrived, as a USB serial adapter\n"
        "                           delivers them, and what the host sends taken a byte time\n"
        "                           a byte (default: as fast as the host writes and reads)\n"
        "  --chunk N                chunk size of --pace in bytes (default 64)\n"
        "  --strict-baud            lose what the host sends while its line rate differs from\n"
        "                           the module's\n"
        "  --store FILE             load the users from FILE when it exists; save every change\n"
        "                           there (default: users in memory only); with --count, module\n"
        "                           i keeps them in FILE.i\n"
        "  --user N:ROLE[:FINGER]   store a user at start (repeatable; finger defaults to N)\n"
        "  --finger N|none|unknown  the finger on the sensor at start (default none)\n",
        k4::VirtualPortDir().c_str(), MAX_COUNT);
    // The module settings describe themselves in their table, so a new row with help text appears
    // here without a change to this function.
    for (const k4::SimSetting& row : k4::SimSettings())
        if (row.optionHelp)
            std::fputs(row.optionHelp, out);
    std::fprintf(
        out,
        "  --help                   this text\n"
        "  --version                the release of this program\n"
        "\n"
        "Control lines, one per line, on standard input (answered on standard output) or on a\n"
        "module's control socket (answered there). With --count, a line on standard input that\n"
        "starts with COM<n> goes to that module; any other goes to every module, and each\n"
        "answers with its COM<n> in front. \"quit\" on a control socket stops that module.\n%s"
        "\n"
        "k4sim ctl COM<n> LINE... sends the words of LINE as one control line to the simulator\n"
        "serving COM<n> and prints its answer. Exit status: 0 done, 1 the simulator refused the\n"
        "line, 2 usage, 69 no simulator serves COM<n>.\n",
        k4::ControlHelp());
}

// "COM<n>" in any case, or "<n>": n up to the simulator's last port, else 0.
unsigned ComOfName(std::string_view typed) {
    std::string name = k4::TypedPortName(typed);
    // A bare "7" becomes "COM7" so that both spellings take the same path. A number above the
    // simulator's last port gives 0, the same as an unreadable name.
    if (!name.empty() && name[0] >= '0' && name[0] <= '9')
        name.insert(0, "COM");
    const unsigned n = k4::ComNumberOf(name);
    return n <= k4::MAX_SIM_COM_NUMBER ? n : 0;
}

// k4sim ctl COM<n> LINE...
int RunCtl(int argc, char** argv) {
    // Help is looked for before the port name is read, since "--help" stands where COM<n> would
    // and would otherwise be a usage error.
    if (argc >= 3 && (std::string_view(argv[2]) == "--help" || std::string_view(argv[2]) == "-h")) {
        std::printf(
            "Usage: k4sim ctl COM<n> LINE...\n"
            "Sends LINE (its words joined by blanks) as one control line to the simulator that\n"
            "serves COM<n>, through its control socket COM<n>.ctl in %s,\n"
            "and prints the answer. Exit status: 0 done, 1 the simulator refused the line,\n"
            "2 usage, 69 no simulator serves COM<n>. The control lines:\n%s",
            k4::VirtualPortDir().c_str(), k4::ControlHelp());
        return 0;
    }
    const unsigned com = argc >= 3 ? ComOfName(argv[2]) : 0;
    if (argc < 4 || com == 0) {
        std::fprintf(stderr, "Usage: k4sim ctl COM<n> LINE... (COM1 to COM%u; see --help)\n",
                     k4::MAX_SIM_COM_NUMBER);
        return 2;
    }
    std::string line;
    // The words are joined by single blanks, so finger 7 as two arguments and "finger 7" as one
    // quoted argument send the same line.
    for (int i = 3; i < argc; ++i) {
        if (i > 3)
            line += ' ';
        line += argv[i];
    }
    // The socket's protocol ends a line at a newline, so an argument holding one would arrive as
    // two control lines with two answers.
    if (line.find('\n') != std::string::npos) {
        std::fprintf(stderr, "k4sim ctl: one line only\n");
        return 2;
    }
    if (const k4::VirtualPortFolder folder = k4::CheckVirtualPortDir(); !folder.refusal.empty()) {
        std::fprintf(stderr, "k4sim ctl: %s\n", folder.refusal.c_str());
        return EXIT_UNAVAILABLE;
    }
    const std::string path = k4::ControlSocketPath(com);
    std::string answer;
    // Accepted answers go to standard output and refusals to standard error, so a script can
    // capture the answer alone. NoServer leaves the switch for the message below, where answer
    // holds the reason.
    switch (k4::SendControlLine(path, line, CTL_TIMEOUT, &answer)) {
        case k4::ControlReply::Answered:
            if (!answer.empty())
                std::printf("%s\n", answer.c_str());
            return 0;
        case k4::ControlReply::Refused:
            std::fprintf(stderr, "k4sim ctl: COM%u: %s\n", com, answer.c_str());
            return 1;
        case k4::ControlReply::NoServer:
            break;
    }
    std::fprintf(stderr, "k4sim ctl: no simulator serves COM%u (%s)\n", com, answer.c_str());
    return EXIT_UNAVAILABLE;
}

// One served module.
struct Module {
    std::unique_ptr<k4::SimOnPty> sim;
    k4::ControlServer control;
    std::string name;  // "COM<n>", or the device path when not registered
    bool running = false;
    bool hungUp = false;

    // The control socket closes first, so no further line can arrive for a simulator that is being
    // stopped. The Module itself stays in the list, which lets callers end it while they loop over
    // the list.
    void End() {
        control.Close();
        sim->Stop();
        running = false;
    }
};

// n when the line starts with the word "COM<n>", which is then taken off the line; else 0.
unsigned NamedCom(std::string_view& line) {
    const size_t start = line.find_first_not_of(" \t");
    // The word must start with a C, because ComOfName also takes a bare number and a control line
    // starting with a digit must not be read as a port.
    if (start == std::string_view::npos || (line[start] != 'C' && line[start] != 'c'))
        return 0;
    // Without a blank after the word, find_first_of gives npos, which min turns into the end of
    // the line. "com7 finger 2" returns 7 and leaves " finger 2"; when the word is no port name
    // the line stays untouched.
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    const unsigned com = ComOfName(line.substr(start, end - start));
    if (com)
        line.remove_prefix(end);
    return com;
}

// What the options ask for.
struct Program {
    k4::SimPtyOptions opt;
    bool log = false;
    std::string startFinger = "none";
    unsigned count = 1;
};

// Negative because 0 is a real exit status here: --help and --version end the program with it.
constexpr int GO_ON = -1;

// An option that is no module setting: GO_ON when taken, else the exit status.
int ProgramOption(int argc, char** argv, int& i, Program& p) {
    const std::string_view a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "k4sim: %s\n", message.c_str());
        return 2;
    };
    std::string error;
    // Both helpers move i past the value only when one was taken, and leave their message in error
    // otherwise. The caller's loop relies on i standing on the last argument used.
    auto number = [&](unsigned long long max) {
        const auto v = k4::OptionNumber(argv[i], next, max, error);
        if (v)
            ++i;
        return v;
    };
    auto text = [&]() -> std::optional<std::string> {
        if (!next) {
            error = std::string(argv[i]) + " needs a value";
            return std::nullopt;
        }
        return argv[++i];
    };
    if (a == "--count") {
        const auto v = number(MAX_COUNT);
        if (!v)
            return fail(error);
        if (*v == 0)
            return fail(k4::StrFormat("--count 1..%u", MAX_COUNT));
        p.count = static_cast<unsigned>(*v);
    } else if (a == "--com") {
        const auto v = number(k4::MAX_SIM_COM_NUMBER);
        if (!v)
            return fail(error);
        if (*v == 0)
            return fail("--com needs a number from 1");
        p.opt.comNumber = static_cast<unsigned>(*v);
    } else if (a == "--no-register") {
        p.opt.registerPort = false;
    } else if (a == "--log") {
        p.log = true;
    } else if (a == "--pace") {
        p.opt.pace = true;
    } else if (a == "--chunk") {
        const auto v = number(4096);
        if (!v)
            return fail(error);
        // A chunk size of 0 is accepted and becomes 1, so a paced reply can still move forward.
        p.opt.paceChunk = *v ? *v : 1;
    } else if (a == "--strict-baud") {
        p.opt.strictRate = true;
    } else if (a == "--store" || a == "--finger" || a == "--user") {
        const auto v = text();
        if (!v)
            return fail(error);
        if (a == "--store") {
            p.opt.storePath = *v;
        } else if (a == "--finger") {
            p.startFinger = *v;  // read as the control line "finger ..." once the module runs
        } else {
            const std::string_view u = *v;
            // For "7:2:9" the colons are at 1 and 3, giving user 7, role 2 and finger 9. For "7:2"
            // c2 is npos, the role runs to the end and no finger is passed. Without a first colon
            // the value is refused.
            const size_t c1 = u.find(':');
            const size_t c2 = c1 == std::string::npos ? c1 : u.find(':', c1 + 1);
            const auto user =
                c1 == std::string::npos
                    ? std::nullopt
                    : k4::ParseSimUser(
                          u.substr(0, c1),
                          u.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1),
                          c2 == std::string::npos ? std::nullopt : std::optional(u.substr(c2 + 1)));
            if (!user)
                return fail("--user N:ROLE[:FINGER], N 1..65535, ROLE 1..3");
            // A user number given twice keeps the last role and finger.
            p.opt.users[user->first] = user->second;
        }
    } else {
        return fail(k4::StrFormat("unknown option %s (see --help)", argv[i]));
    }
    return GO_ON;
}

// GO_ON when the options are good, else the exit status.
int ParseOptions(int argc, char** argv, Program& p) {
    p.opt.avoidSystemPorts = true;  // the machine's own ports keep their numbers
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--version") {
            std::printf("k4sim %s\n", K4_VERSION);
            return 0;
        }
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        // The settings table is asked first and ProgramOption gets what it does not know, so an
        // option name found in both would go to the table.
        if (const k4::SimSetting* row = k4::SettingOfOption(a)) {
            bool used = false;
            const std::string error = k4::ApplySettingOption(
                *row, i + 1 < argc ? argv[i + 1] : nullptr, p.opt.module, used);
            if (!error.empty()) {
                std::fprintf(stderr, "k4sim: %s\n", error.c_str());
                return 2;
            }
            // A setting may or may not take a value; used tells whether the next argument was
            // consumed and must be skipped.
            i += used ? 1 : 0;
        } else if (const int status = ProgramOption(argc, argv, i, p); status != GO_ON) {
            return status;
        }
    }
    // Checked after the loop because --com and --count may come in either order. --com 5 with
    // --count 3 needs ports up to 5 + 3 - 1 = 7. A comNumber of 0 means that none was asked for.
    if (p.opt.comNumber && p.opt.comNumber + p.count - 1 > k4::MAX_SIM_COM_NUMBER) {
        std::fprintf(stderr, "k4sim: --com %u with --count %u goes past COM%u\n", p.opt.comNumber,
                     p.count, k4::MAX_SIM_COM_NUMBER);
        return 2;
    }
    return GO_ON;
}

bool CatchSignals() {
    // The pipe must exist before the handlers are installed, since OnSignal writes to it.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("k4sim: pipe");
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Without this, writing to a client or reader that has gone would kill the process; ignored,
    // the write fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

using Modules = std::vector<std::unique_ptr<Module>>;

void StopAll(Modules& modules) {
    for (auto& m : modules)
        if (m->running)
            m->End();
}

bool AnyRunning(const Modules& modules) {
    return std::any_of(modules.begin(), modules.end(), [](const auto& m) { return m->running; });
}

// Module i of the program's count, started: GO_ON, else the exit status.
int StartModule(const Program& p, unsigned i, Modules& modules) {
    // Works on a copy, so that the port and store of one module do not leak into the next. With
    // --com 5 and --store users, module index 2 gets COM7 and users.3.
    k4::SimPtyOptions o = p.opt;
    if (p.opt.comNumber)
        o.comNumber = p.opt.comNumber + i;
    if (p.count > 1 && !p.opt.storePath.empty())
        o.storePath = p.opt.storePath + "." + std::to_string(i + 1);
    // The log names the module once there are several; its COM number is known only
    // once it serves, and the log is called from its serving thread.
    auto tag = std::make_shared<std::atomic<unsigned>>(0);
    if (p.log) {
        // The callback holds its own reference to tag, so the number outlives this function. It is
        // atomic because this thread sets it while the serving thread may be logging; lines logged
        // before that show COM0.
        o.module.log = [tag, several = p.count > 1](const std::string& line) {
            if (several)
                std::fprintf(stderr, "k4sim COM%u: %s\n", tag->load(), line.c_str());
            else
                std::fprintf(stderr, "k4sim: %s\n", line.c_str());
        };
    }
    auto m = std::make_unique<Module>();
    m->sim = std::make_unique<k4::SimOnPty>(o);
    std::string error;
    if (!m->sim->Start(&error)) {
        std::fprintf(stderr, "k4sim: %s\n", error.c_str());
        return 1;
    }
    // The module is marked running and added to the list before the steps below that can fail, so
    // that the caller's StopAll also ends this one.
    m->running = true;
    tag->store(m->sim->ComNumber());
    m->name =
        m->sim->ComNumber() ? "COM" + std::to_string(m->sim->ComNumber()) : m->sim->DevicePath();
    modules.push_back(std::move(m));
    Module& added = *modules.back();
    // The --finger text was stored unchecked by the option parser; this is where a bad value is
    // found, hence the usage status 2.
    if (!added.sim->Control("finger " + p.startFinger).ok) {
        std::fprintf(stderr, "k4sim: --finger N|none|unknown\n");
        return 2;
    }
    // An unregistered module has COM number 0 and no link to place a socket beside, so it is
    // controlled through standard input alone.
    if (added.sim->ComNumber() &&
        !added.control.Open(k4::ControlSocketPathOfLink(added.sim->LinkPath()), &error)) {
        std::fprintf(stderr, "k4sim: %s\n", error.c_str());
        return 1;
    }
    return GO_ON;
}

// A line from standard input: to the module it names, else to every one.
void FromStdin(Modules& modules, std::string_view line) {
    Module* one = nullptr;
    // With a single module no port name is looked for, and the line is passed on whole.
    if (modules.size() > 1) {
        if (const unsigned com = NamedCom(line)) {
            for (auto& m : modules)
                if (m->name == "COM" + std::to_string(com))
                    one = m.get();
            // A module that has stopped is still in the list, so finding its name is not enough.
            // Answering here keeps the line from falling through to all the others.
            if (!one || !one->running) {
                std::printf("error: no module serves COM%u\n", com);
                std::fflush(stdout);
                return;
            }
        }
    }
    for (auto& m : modules) {
        if (!m->running || (one && m.get() != one))
            continue;
        const auto r = m->sim->Control(std::string(line));
        if (!r.text.empty()) {
            // The name goes in front when several modules may answer; a line addressed to one
            // module gets its bare answer.
            if (modules.size() > 1 && !one)
                std::printf("%s: %s\n", m->name.c_str(), r.text.c_str());
            else
                std::printf("%s\n", r.text.c_str());
        }
        // The module ends after its answer has been printed, and the loop goes on, so an
        // unaddressed quit reaches the rest too.
        if (r.quit)
            m->End();
        if (!one && r.text == k4::ControlHelp())
            break;  // one help is enough
    }
    std::fflush(stdout);
}

// Serves until every module has stopped or a signal comes; the exit status.
int Serve(Modules& modules) {
    int status = 0;
    bool stdinOpen = true;
    std::string line;
    std::vector<pollfd> fds;
    while (AnyRunning(modules)) {
        // The list is rebuilt each round because control connections come and go. Indexes 0 and 1
        // are read by position below, so the sockets must be added after them.
        fds.clear();
        fds.push_back({g_signalPipe[0], POLLIN, 0});
        // poll ignores a negative descriptor, so a closed standard input keeps its place in the
        // list without waking the loop.
        fds.push_back({stdinOpen ? 0 : -1, POLLIN, 0});
        for (const auto& m : modules) m->control.AddPollFds(fds);
        // A hang-up has no descriptor in this list, so the 200 ms limit sets how soon it is
        // noticed. An interrupted poll is no failure: the handler has written to the pipe, and
        // that byte is found at the latest in the next round.
        if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            unsigned char sig = 0;
            (void)!read(g_signalPipe[0], &sig, 1);
            std::fprintf(stderr, "k4sim: signal %d, stopping\n", sig);
            break;
        }
        for (auto& m : modules) {
            // Looked at before the control sockets are served, so that a module whose line is gone
            // takes no more commands. Status 3 stays set even if other modules later end normally.
            if (m->running && m->sim->HungUp()) {
                std::fprintf(stderr, "k4sim: the line of %s was hung up, stopping it\n",
                             m->name.c_str());
                m->hungUp = true;
                m->End();
                status = 3;
            }
        }
        for (auto& m : modules) {
            if (!m->running)
                continue;
            // The whole list is passed to each server, which picks out its own descriptors.
            const bool quit =
                m->control.Handle(fds, [&](const std::string& l) { return m->sim->Control(l); });
            if (quit)
                m->End();
        }
        // POLLHUP counts as well, because a closed pipe may report it without POLLIN; the read
        // then returns 0 and marks the end of input.
        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[1024];
            const ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) {
                stdinOpen = false;  // no more commands; serve until a signal
                continue;
            }
            line.append(buf, static_cast<size_t>(n));
            size_t eol;
            // One read may bring several lines or part of one, so the unfinished rest waits in
            // line for the next read. After a quit that stopped the last module, the lines behind
            // it are not run.
            while ((eol = line.find('\n')) != std::string::npos && AnyRunning(modules)) {
                const std::string cmd = line.substr(0, eol);
                line.erase(0, eol + 1);
                FromStdin(modules, cmd);
            }
            // Bounds the memory used by input that never sends a newline: more than 4096
            // unfinished bytes are thrown away.
            if (line.size() > 4096)
                line.clear();
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "ctl")
        return RunCtl(argc, argv);

    Program p;
    if (const int status = ParseOptions(argc, argv, p); status != GO_ON)
        return status;
    // Signals are caught before the first module starts. One that arrives during startup waits in
    // the pipe and ends Serve in its first round, so the links and sockets already made are still
    // removed.
    if (!CatchSignals())
        return 1;
    Modules modules;
    for (unsigned i = 0; i < p.count; ++i) {
        if (const int status = StartModule(p, i, modules); status != GO_ON) {
            // Startup is all or nothing: if module 3 of 4 fails, modules 1 and 2 are stopped
            // before the program exits with that failure's status.
            StopAll(modules);
            return status;
        }
    }
    // Printed after all modules have started, so a reader that has these lines can open the
    // devices at once.
    for (const auto& m : modules) {
        if (m->sim->ComNumber())
            std::printf("COM%u %s %s\n", m->sim->ComNumber(), m->sim->DevicePath().c_str(),
                        m->sim->LinkPath().c_str());
        else
            std::printf("- %s -\n", m->sim->DevicePath().c_str());
    }
    // Into a pipe standard output is fully buffered, so a program waiting for the port names would
    // see nothing while Serve runs.
    std::fflush(stdout);
    const int status = Serve(modules);
    // Needed after a signal or a poll failure, which leave Serve with modules still running; those
    // already ended are skipped.
    StopAll(modules);
    return status;
}
