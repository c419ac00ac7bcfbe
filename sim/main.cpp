// k4sim: a software fingerprint module on a pseudo-terminal, registered as a virtual COM port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "k4_version.h"
#include "serial/port_map.h"
#include "sim/control.h"
#include "sim/sim_on_pty.h"

namespace {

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
        "A software fingerprint module on a pseudo-terminal. It registers the terminal as a\n"
        "virtual COM port (a link COM<n> in %s),\n"
        "prints one line \"COM<n> <device> <link>\" (\"- <device> -\" with --no-register) and\n"
        "serves until \"quit\" on standard input, SIGINT or SIGTERM; the link is removed at exit.\n"
        "\n"
        "Options:\n"
        "  --com N                  register as COM<N> (default: the lowest number free of\n"
        "                           links and of this machine's serial ports)\n"
        "  --no-register            create no COM link; use the device path\n"
        "  --log                    log every frame received and sent, in hexadecimal, on stderr\n"
        "  --pace                   deliver replies in chunks at the line rate, as a USB serial\n"
        "                           adapter does (default: as fast as the host reads)\n"
        "  --chunk N                chunk size of --pace in bytes (default 64)\n"
        "  --strict-baud            lose what the host sends while its line rate differs from\n"
        "                           the module's\n"
        "  --store FILE             load the users from FILE when it exists; save every change\n"
        "                           there (default: users in memory only)\n"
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
        "Commands on standard input, one per line (answered on standard output):\n%s",
        k4::VirtualPortDir().c_str(), k4::ControlHelp());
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

}  // namespace

int main(int argc, char** argv) {
    k4::SimPtyOptions opt;
    opt.avoidSystemPorts = true;  // the machine's own ports keep their numbers
    bool log = false;
    k4::K4Module probe;  // checks settings that depend on each other (image size)
    std::string startFinger = "none";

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
    if (log) {
        opt.module.log = [](const std::string& line) {
            std::fprintf(stderr, "k4sim: %s\n", line.c_str());
        };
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

    k4::SimOnPty sim(opt);
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "k4sim: %s\n", error.c_str());
        return 1;
    }
    {
        const auto r = sim.Control("finger " + startFinger);
        if (!r.ok) {
            std::fprintf(stderr, "k4sim: --finger N|none|unknown\n");
            sim.Stop();
            return 2;
        }
    }
    if (sim.ComNumber())
        std::printf("COM%u %s %s\n", sim.ComNumber(), sim.DevicePath().c_str(),
                    sim.LinkPath().c_str());
    else
        std::printf("- %s -\n", sim.DevicePath().c_str());
    std::fflush(stdout);

    int status = 0;
    bool stdinOpen = true;
    std::string line;
    for (bool done = false; !done;) {
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            unsigned char sig = 0;
            (void)!read(g_signalPipe[0], &sig, 1);
            std::fprintf(stderr, "k4sim: signal %d, stopping\n", sig);
            break;
        }
        if (sim.HungUp()) {
            std::fprintf(stderr, "k4sim: the line was hung up, stopping\n");
            status = 3;
            break;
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
            while ((eol = line.find('\n')) != std::string::npos) {
                const std::string cmd = line.substr(0, eol);
                line.erase(0, eol + 1);
                const auto r = sim.Control(cmd);
                if (!r.text.empty())
                    std::printf("%s\n", r.text.c_str());
                std::fflush(stdout);
                if (r.quit) {
                    done = true;
                    break;
                }
            }
            if (line.size() > 4096)
                line.clear();
        }
    }
    sim.Stop();
    return status;
}
