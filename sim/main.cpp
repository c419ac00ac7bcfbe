// k4sim: a software fingerprint module on a pseudo-terminal, registered as a virtual COM port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "k4_version.h"
#include "serial/port_map.h"
#include "sim/control.h"
#include "sim/control_socket.h"
#include "sim/sim_on_pty.h"

namespace {

constexpr unsigned MAX_COUNT = 64;
constexpr auto CTL_TIMEOUT = std::chrono::seconds(10);
constexpr int EXIT_UNAVAILABLE = 69;  // sysexits' EX_UNAVAILABLE

int g_signalPipe[2] = {-1, -1};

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
        "  --finger N|none|unknown  the finger on the sensor at start (default none)\n"
        "  --image WxH              image size, multiples of 4, W x H <= 132094 (default 160x160)\n"
        "  --seed N                 seed of the synthetic images (default 1)\n"
        "  --mode M                 enrollment mode 1C3R, 3C3R, 2C2R, MOFN, 1CNR or NCNR\n"
        "                           (default 1C3R)\n"
        "  --times N                captures of a MOFN, 1CNR or NCNR enrollment, 3..20 (default "
        "3)\n"
        "  --capacity N             users the store holds (default 1000)\n"
        "  --wait MS                how long a capture waits for a finger (default 0)\n"
        "  --lift-check             a repeated enrollment capture needs the finger lifted\n"
        "                           (\"lift\"), else it fails with 0x17\n"
        "  --role-after-match       follow a 1:1 hit with a user-role reply 0x0A\n"
        "  --calibrate CODE         result code of the calibration reply (default 0)\n"
        "  --no-verify              refuse the download verify (P3 = 1)\n"
        "  --verify-complement MASK send digest byte j complemented when bit j is set\n"
        "  --baud CODE              the module's line rate at start, 1..8 = 9600..256000,\n"
        "                           921600 (default 5 = 115200)\n"
        "  --baud-confirm CODE      confirm every baud change with this code instead\n"
        "  --baud-fail              refuse every baud change\n"
        "  --max-download BYTES     longest download accepted (default 67108864)\n"
        "  --version-text TEXT      start of the version text (default \"K4SIM V1.0\"); the\n"
        "                           mode's name follows it\n"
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
        k4::VirtualPortDir().c_str(), MAX_COUNT, k4::ControlHelp());
}

bool ParseNumber(std::string_view s, unsigned long long max, unsigned long long& v) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    return !s.empty() && ec == std::errc{} && p == s.data() + s.size() && v <= max;
}

// "COM<n>" (any case) or "<n>": n, else 0.
unsigned ComOfName(std::string_view name) {
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
        (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm'))
        name.remove_prefix(3);
    unsigned long long n = 0;
    return ParseNumber(name, k4::MAX_SIM_COM_NUMBER, n) ? static_cast<unsigned>(n) : 0;
}

// k4sim ctl COM<n> LINE...
int RunCtl(int argc, char** argv) {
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
    for (int i = 3; i < argc; ++i) {
        if (i > 3)
            line += ' ';
        line += argv[i];
    }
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

    void End() {
        control.Close();
        sim->Stop();
        running = false;
    }
};

// n when the line starts with the word "COM<n>", which is then taken off the line; else 0.
unsigned NamedCom(std::string_view& line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || (line[start] != 'C' && line[start] != 'c'))
        return 0;
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    const unsigned com = ComOfName(line.substr(start, end - start));
    if (com)
        line.remove_prefix(end);
    return com;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "ctl")
        return RunCtl(argc, argv);

    k4::SimPtyOptions opt;
    opt.avoidSystemPorts = true;  // the machine's own ports keep their numbers
    bool log = false;
    k4::K4Module probe;  // checks settings that depend on each other (image size)
    std::string startFinger = "none";
    unsigned count = 1;

    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&](unsigned long long max, unsigned long long& v) {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], max, v)) {
                std::fprintf(stderr, "k4sim: %s needs a number up to %llu\n", argv[i], max);
                std::exit(2);
            }
            ++i;
        };
        auto text = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "k4sim: %s needs a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        unsigned long long v = 0;
        if (a == "--version") {
            std::printf("k4sim %s\n", K4_VERSION);
            return 0;
        }
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--count") {
            value(MAX_COUNT, v);
            if (v == 0) {
                std::fprintf(stderr, "k4sim: --count 1..%u\n", MAX_COUNT);
                return 2;
            }
            count = static_cast<unsigned>(v);
        } else if (a == "--com") {
            value(k4::MAX_SIM_COM_NUMBER, v);
            if (v == 0) {
                std::fprintf(stderr, "k4sim: --com needs a number from 1\n");
                return 2;
            }
            opt.comNumber = static_cast<unsigned>(v);
        } else if (a == "--no-register") {
            opt.registerPort = false;
        } else if (a == "--log") {
            log = true;
        } else if (a == "--pace") {
            opt.pace = true;
        } else if (a == "--chunk") {
            value(4096, v);
            opt.paceChunk = v ? v : 1;
        } else if (a == "--strict-baud") {
            opt.strictRate = true;
        } else if (a == "--store") {
            opt.storePath = text();
        } else if (a == "--user") {
            const std::string u = text();
            unsigned long long number = 0, role = 0, finger = 0;
            const size_t c1 = u.find(':');
            const size_t c2 = c1 == std::string::npos ? c1 : u.find(':', c1 + 1);
            bool ok =
                c1 != std::string::npos &&
                ParseNumber(std::string_view(u).substr(0, c1), 0xFFFF, number) &&
                ParseNumber(std::string_view(u).substr(
                                c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1),
                            3, role) &&
                number >= 1 && role >= 1;
            finger = number;
            if (ok && c2 != std::string::npos)
                ok = ParseNumber(std::string_view(u).substr(c2 + 1), 0xFFFFFFFFull, finger);
            if (!ok) {
                std::fprintf(stderr, "k4sim: --user N:ROLE[:FINGER], N 1..65535, ROLE 1..3\n");
                return 2;
            }
            opt.users[static_cast<unsigned>(number)] =
                k4::SimUser{static_cast<uint8_t>(role), static_cast<uint32_t>(finger)};
        } else if (a == "--finger") {
            startFinger = text();
        } else if (a == "--image") {
            const std::string s = text();
            const size_t x = s.find_first_of("xX");
            unsigned long long w = 0, h = 0;
            if (x == std::string::npos || !ParseNumber(std::string_view(s).substr(0, x), 1020, w) ||
                !ParseNumber(std::string_view(s).substr(x + 1), 1020, h) ||
                !probe.SetImageSize(static_cast<unsigned>(w), static_cast<unsigned>(h))) {
                std::fprintf(stderr, "k4sim: --image WxH, multiples of 4, W x H at most 132094\n");
                return 2;
            }
            opt.module.imageWidth = static_cast<unsigned>(w);
            opt.module.imageHeight = static_cast<unsigned>(h);
        } else if (a == "--seed") {
            value(0xFFFFFFFFull, v);
            opt.module.imageSeed = static_cast<uint32_t>(v);
        } else if (a == "--mode") {
            const int mode = k4::EnrollModeFromName(text());
            if (mode < 0) {
                std::fprintf(stderr, "k4sim: --mode 1C3R|3C3R|2C2R|MOFN|1CNR|NCNR\n");
                return 2;
            }
            opt.module.mode = mode;
        } else if (a == "--times") {
            value(20, v);
            if (v < 3) {
                std::fprintf(stderr, "k4sim: --times 3..20\n");
                return 2;
            }
            opt.module.captureTimes = static_cast<unsigned>(v);
        } else if (a == "--capacity") {
            value(65535, v);
            opt.module.capacity = static_cast<unsigned>(v);
        } else if (a == "--wait") {
            value(3'600'000, v);
            opt.module.captureWait = std::chrono::milliseconds(v);
        } else if (a == "--lift-check") {
            opt.module.liftCheck = true;
        } else if (a == "--role-after-match") {
            opt.module.roleAfterMatch = true;
        } else if (a == "--calibrate") {
            value(255, v);
            opt.module.calibrationResult = static_cast<uint8_t>(v);
        } else if (a == "--no-verify") {
            opt.module.verifySupported = false;
        } else if (a == "--verify-complement") {
            value(255, v);
            opt.module.verifyComplementMask = static_cast<uint8_t>(v);
        } else if (a == "--baud") {
            value(8, v);
            if (!k4::BaudRateOfCode(static_cast<unsigned>(v))) {
                std::fprintf(stderr, "k4sim: --baud 1..8\n");
                return 2;
            }
            opt.module.baudCode = static_cast<uint8_t>(v);
        } else if (a == "--baud-confirm") {
            value(255, v);
            opt.module.baudConfirmCode = static_cast<uint8_t>(v);
        } else if (a == "--baud-fail") {
            opt.module.baudFail = true;
        } else if (a == "--max-download") {
            value(0x7FFFFFFFull, v);
            opt.module.maxDownload = static_cast<uint32_t>(v);
        } else if (a == "--version-text") {
            opt.module.versionPrefix = text();
        } else {
            std::fprintf(stderr, "k4sim: unknown option %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    if (opt.comNumber && opt.comNumber + count - 1 > k4::MAX_SIM_COM_NUMBER) {
        std::fprintf(stderr, "k4sim: --com %u with --count %u goes past COM%u\n", opt.comNumber,
                     count, k4::MAX_SIM_COM_NUMBER);
        return 2;
    }

    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("k4sim: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<Module>> modules;
    auto stopAll = [&] {
        for (auto& m : modules)
            if (m->running)
                m->End();
    };
    for (unsigned i = 0; i < count; ++i) {
        k4::SimPtyOptions o = opt;
        if (opt.comNumber)
            o.comNumber = opt.comNumber + i;
        if (count > 1 && !opt.storePath.empty())
            o.storePath = opt.storePath + "." + std::to_string(i + 1);
        // The log names the module once there are several; its COM number is known only
        // once it serves, and the log is called from its serving thread.
        auto tag = std::make_shared<std::atomic<unsigned>>(0);
        if (log) {
            o.module.log = [tag, several = count > 1](const std::string& line) {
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
            stopAll();
            return 1;
        }
        m->running = true;
        tag->store(m->sim->ComNumber());
        m->name = m->sim->ComNumber() ? "COM" + std::to_string(m->sim->ComNumber())
                                      : m->sim->DevicePath();
        modules.push_back(std::move(m));
        Module& added = *modules.back();
        if (!added.sim->Control("finger " + startFinger).ok) {
            std::fprintf(stderr, "k4sim: --finger N|none|unknown\n");
            stopAll();
            return 2;
        }
        if (added.sim->ComNumber() &&
            !added.control.Open(k4::ControlSocketPathOfLink(added.sim->LinkPath()), &error)) {
            std::fprintf(stderr, "k4sim: %s\n", error.c_str());
            stopAll();
            return 1;
        }
    }
    for (const auto& m : modules) {
        if (m->sim->ComNumber())
            std::printf("COM%u %s %s\n", m->sim->ComNumber(), m->sim->DevicePath().c_str(),
                        m->sim->LinkPath().c_str());
        else
            std::printf("- %s -\n", m->sim->DevicePath().c_str());
    }
    std::fflush(stdout);

    // A line from standard input: to the module it names, else to every one.
    auto fromStdin = [&](std::string_view line) {
        Module* one = nullptr;
        if (modules.size() > 1) {
            if (const unsigned com = NamedCom(line)) {
                for (auto& m : modules)
                    if (m->name == "COM" + std::to_string(com))
                        one = m.get();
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
                if (modules.size() > 1 && !one)
                    std::printf("%s: %s\n", m->name.c_str(), r.text.c_str());
                else
                    std::printf("%s\n", r.text.c_str());
            }
            if (r.quit)
                m->End();
            if (!one && r.text == k4::ControlHelp())
                break;  // one help is enough
        }
        std::fflush(stdout);
    };

    int status = 0;
    bool stdinOpen = true;
    std::string line;
    std::vector<pollfd> fds;
    auto anyRunning = [&] {
        return std::any_of(modules.begin(), modules.end(),
                           [](const auto& m) { return m->running; });
    };
    while (anyRunning()) {
        fds.clear();
        fds.push_back({g_signalPipe[0], POLLIN, 0});
        fds.push_back({stdinOpen ? 0 : -1, POLLIN, 0});
        for (const auto& m : modules) m->control.AddPollFds(fds);
        if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            unsigned char sig = 0;
            (void)!read(g_signalPipe[0], &sig, 1);
            std::fprintf(stderr, "k4sim: signal %d, stopping\n", sig);
            break;
        }
        for (auto& m : modules) {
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
            const bool quit =
                m->control.Handle(fds, [&](const std::string& l) { return m->sim->Control(l); });
            if (quit)
                m->End();
        }
        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[1024];
            const ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) {
                stdinOpen = false;  // no more commands; serve until a signal
                continue;
            }
            line.append(buf, static_cast<size_t>(n));
            size_t eol;
            while ((eol = line.find('\n')) != std::string::npos && anyRunning()) {
                const std::string cmd = line.substr(0, eol);
                line.erase(0, eol + 1);
                fromStdin(cmd);
            }
            if (line.size() > 4096)
                line.clear();
        }
    }
    stopAll();
    return status;
}
