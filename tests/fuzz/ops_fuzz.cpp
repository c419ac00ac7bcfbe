// Plays a hostile module to k4ctl's operations: each operation runs as k4ctl runs it (its
// session, the shared reply reader, reply meanings and enrollment and download steps) over a
// socket pair that stands in for the line, and a module thread answers every message the host
// writes (a frame or a download packet) with the next piece of the input.
//
// Input: byte 0 picks the operation (low four bits: count, info, match 1:N, match 1:1, features,
// features of a user, image, download with verify, download without, enrollment in each mode)
// and its options (0x10: a user file, or the enrollment mode the version names; 0x20: reset
// after the download; 0xC0: the user id); the rest is the module's pieces, each a kind byte and
// what that kind takes:
//   kind & 3 == 0  a proper reply to the message: the message's code, P1 P2 P3 from the input;
//                  when the header announces a data packet, the packet follows with the payload
//                  from the input (zeros when it runs out); kind & 0x10 cuts the packet short
//                  by 1 + (next byte) bytes
//   kind & 3 == 1  a proper reply with a code from the input: code P1 P2 P3
//   kind & 3 == 2  raw bytes: a length byte and the bytes
//   kind & 3 == 3  a verify reply that carries the file's true digest
//   kind & 0x80    the piece goes out at once after the one before, unasked (a module that
//                  sends its next enrollment capture by itself)
// When the pieces run out, or a piece leaves the host waiting, the module hangs up. The host
// waits when its thread sits in a call that waits (for the line, or for time to pass) and it
// has read every byte sent to it; where the kernel does not show a thread's call, when it has
// written nothing for 5 ms.
//
// Checked on every run:
//   - the operation returns, and writes one message to begin with and then at most one for
//     each reply the module gave (also after the line hung up);
//   - it reports no success when a reply the module gave to a message was a refusal (the shared
//     meaning table's verdict is not Ok), except a verify the module cannot do (counted as
//     success) and the optional role after a match; and none when the last piece cut a data
//     packet short. These two hold for runs of proper, asked-for replies only: raw bytes and
//     unasked replies may legitimately be read in place of a refusal;
//   - memory: ./test runs it with -malloc_limit_mb and -rss_limit_mb.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ctl/commands/count.h"
#include "ctl/commands/download.h"
#include "ctl/commands/enroll.h"
#include "ctl/commands/features.h"
#include "ctl/commands/image.h"
#include "ctl/commands/info.h"
#include "ctl/commands/match.h"
#include "ctl/print/printer.h"
#include "ctl/session.h"
#include "download/bin_image.h"
#include "protocol/frame.h"
#include "protocol/reply.h"
#include "protocol/reply_meaning.h"
#include "protocol/vocabulary.h"
#include "tests/fuzz/fuzz_dir.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace k4;
using namespace std::chrono_literals;

constexpr auto kHostQuiet = 5ms;    // without the kernel's word: a host quiet this long waits
constexpr auto kFirstLook = 20us;   // the module looks at the host's thread this soon
constexpr auto kLastLook = 1000us;  // and at the latest this long after the last look
constexpr size_t kMaxRaw = 255;

// The file the downloads read, written once per run of the fuzzer.
const std::string& BinFile() {
    static const FuzzDir dir("k4opsfuzz");
    static const std::string path = [] {
        const std::string p = dir.Path() + "/app.bin";
        FILE* f = std::fopen(p.c_str(), "wb");
        for (int i = 0; i < 500; ++i) std::fputc(i * 13 + 1, f);
        std::fclose(f);
        return p;
    }();
    return path;
}

// The file as k4ctl loads it, once, before any port: what the downloads serve.
const ctl::BinFile& LoadedBinFile() {
    static const ctl::BinFile bin = [] {
        auto loaded = ctl::LoadDownloadFile(BinFile(), false);
        if (!std::holds_alternative<ctl::BinFile>(loaded))
            std::abort();
        return std::get<ctl::BinFile>(std::move(loaded));
    }();
    return bin;
}

const BinDigestBytes& BinFileDigest() {
    return LoadedBinFile().digest;
}

using Input = FuzzInput;

void AppendHeader(std::vector<uint8_t>& out, uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3) {
    out.insert(out.end(), {FRAME_MARK, code, p1, p2, p3, 0,
                           static_cast<uint8_t>(code ^ p1 ^ p2 ^ p3), FRAME_MARK});
}

void AppendPacket(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload) {
    uint8_t check = 0;
    for (uint8_t b : payload) check ^= b;
    out.push_back(FRAME_MARK);
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(check);
    out.push_back(FRAME_MARK);
}

// What the module saw and did, for the checks.
struct Record {
    bool clean = true;      // proper, asked-for replies only
    bool refused = false;   // a reply to a message was a refusal
    bool cutShort = false;  // the latest piece cut a data packet short
    size_t messages = 0;    // the host wrote, before and after the hang-up
    size_t replies = 0;     // the most replies the pieces sent can hold
};

// Whether the host's thread waits for the module: it sits in a call that waits for a file or
// for time to pass, and has read everything sent to it. Read from /proc/self/task/<tid>/syscall
// (the number of the call a blocked thread is in, or "running").
class HostWatch {
  public:
    HostWatch(pid_t tid, int hostFd)
        : m_path("/proc/self/task/" + std::to_string(tid) + "/syscall"), m_hostFd(hostFd) {}

    // nullopt when the kernel does not show the thread's call.
    std::optional<bool> Waiting() const {
        int pending = 0;
        if (ioctl(m_hostFd, FIONREAD, &pending) != 0 || pending > 0)
            return false;  // the host has not read all yet (or let go of the line)
        char text[64] = {};
        const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0)
            return std::nullopt;
        if (std::strncmp(text, "running", 7) == 0)
            return false;
        return IsWaitCall(std::strtol(text, nullptr, 10));
    }

  private:
    static bool IsWaitCall(long call) {
        switch (call) {
#ifdef SYS_poll
            case SYS_poll:
#endif
#ifdef SYS_select
            case SYS_select:
#endif
            case SYS_ppoll:
            case SYS_pselect6:
            case SYS_nanosleep:
            case SYS_clock_nanosleep:
                return true;
            default:
                return false;
        }
    }

    std::string m_path;
    int m_hostFd;
};

// Waits for the host's next message on fd: true when one is there, false when the host waits
// for the module instead. The host's thread is looked at after 20 us, then after twice as long
// each time, up to 1 ms.
bool AwaitMessage(int fd, const HostWatch& watch) {
    const auto quietBy = std::chrono::steady_clock::now() + kHostQuiet;
    std::chrono::microseconds step = kFirstLook;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const timespec wait{0, std::chrono::nanoseconds(step).count()};
        if (ppoll(&p, 1, &wait, nullptr) != 0)
            return true;
        step = std::min(step * 2, kLastLook);
        const std::optional<bool> waiting = watch.Waiting();
        if (waiting ? *waiting : std::chrono::steady_clock::now() >= quietBy)
            return false;
    }
}

// The module's thread, kept from one run to the next: making a thread for every run costs more
// than most runs do.
class ModuleThread {
  public:
    ModuleThread() {
        std::thread([this] { Serve(); }).detach();
    }

    void Start(std::function<void()> job) {
        std::lock_guard lock(m_mutex);
        m_job = std::move(job);
        m_ready.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_job; });
    }

  private:
    void Serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_ready.wait(lock, [this] { return static_cast<bool>(m_job); });
            lock.unlock();
            m_job();
            lock.lock();
            m_job = nullptr;
            m_ready.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::function<void()> m_job;
};

// The module: answers each message on fd with the next piece.
void PlayModule(int fd, Input in, const HostWatch& watch, Record& rec) {
    std::vector<uint8_t> message(4096);
    uint8_t lastCode = 0;
    bool asked = true;
    for (;;) {
        if (asked) {
            if (!in.More() || !AwaitMessage(fd, watch))
                break;  // the host waits for more than the module will send
            const ssize_t n = recv(fd, message.data(), message.size(), 0);
            if (n <= 0)
                break;
            ++rec.messages;
            if (n >= 2 && message[0] == FRAME_MARK && n == static_cast<ssize_t>(FRAME_SIZE))
                lastCode = message[1];
            else if (n > 0)
                lastCode = CMD_DOWNLOAD_START;  // a download packet: answered as the transfer
        }
        if (!in.More())
            break;
        const uint8_t kind = in.Next();
        const bool unasked = kind & 0x80;
        if (unasked)
            rec.clean = false;
        std::vector<uint8_t> out;
        rec.cutShort = false;
        switch (kind & 3) {
            case 0:
            case 1: {
                const uint8_t code = (kind & 3) == 0 ? lastCode : in.Next();
                const uint8_t p1 = in.Next(), p2 = in.Next(), p3 = in.Next();
                AppendHeader(out, code, p1, p2, p3);
                ++rec.replies;
                const ReplyHeader h{code, p1, p2, p3};
                if (code == lastCode && !unasked) {
                    const Meaning m = MeaningOf(h);
                    const bool optional = code == CMD_VERIFY_DOWNLOAD || code == CMD_USER_ROLE;
                    if (!m.Ok() && !optional)
                        rec.refused = true;
                }
                const std::optional<uint32_t> trailer = ReplyTrailerLength(h);
                if (trailer && *trailer >= DATA_PACKET_OVERHEAD) {
                    std::vector<uint8_t> payload(*trailer - DATA_PACKET_OVERHEAD);
                    for (auto& b : payload) b = in.Next();
                    AppendPacket(out, payload);
                    if (kind & 0x10) {
                        const size_t cut = std::min<size_t>(out.size() - 8, 1u + in.Next());
                        out.resize(out.size() - cut);
                        rec.cutShort = true;
                    }
                }
                break;
            }
            case 2: {
                rec.clean = false;
                const size_t n = std::min<size_t>(in.Next(), kMaxRaw);
                for (size_t i = 0; i < n; ++i) out.push_back(in.Next());
                rec.replies += n / FRAME_SIZE + 1;  // with what earlier pieces left unfinished
                break;
            }
            case 3: {
                const BinDigestBytes& d = BinFileDigest();
                AppendHeader(out, CMD_VERIFY_DOWNLOAD, 0, static_cast<uint8_t>(d.size()), 0);
                AppendPacket(out, std::vector<uint8_t>(d.begin(), d.end()));
                ++rec.replies;
                break;
            }
        }
        if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0)
            break;
        asked = !(in.More() && (in.data[in.pos] & 0x80));
    }
    // Hang up, then count what the host still writes until it lets go of the line.
    shutdown(fd, SHUT_WR);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            break;
        if (recv(fd, message.data(), message.size(), 0) <= 0)
            break;
        ++rec.messages;
    }
    close(fd);
}

bool Succeeded(const ctl::Expected<ctl::Result>& r) {
    return std::holds_alternative<ctl::Result>(r);
}

ctl::Expected<ctl::Result> RunOperation(ctl::Session& s, uint8_t op, ctl::Outcome& outcome) {
    const unsigned id = 1 + (op >> 6);
    switch (op & 15) {
        case 0:
            return ctl::RunCount(s);
        case 1:
            return ctl::RunInfo(s, outcome);
        case 2:
            return ctl::RunMatch(s, std::nullopt);
        case 3:
            return ctl::RunMatch(s, id);
        case 4:
            return ctl::RunFeatures(s, std::nullopt, "");
        case 5:
            return ctl::RunFeatures(s, id, "");
        case 6:
            return ctl::RunImage(s, BinFile() + ".bmp");
        case 7:
        case 8: {
            ctl::DownloadOptions o;
            o.file = BinFile();
            o.bin = &LoadedBinFile();
            o.userFile = op & 0x10;
            o.address = 0x08004000;
            o.verify = (op & 15) == 7;
            o.reset = op & 0x20;
            return ctl::RunDownload(s, o, outcome);
        }
        default: {
            ctl::EnrollOptions o;
            o.id = id;
            o.mode = (op & 15) - 9;  // the mode values, the "----" entry among them
            if (op & 0x10)
                o.mode = -1;  // the mode the module's version text names
            return ctl::RunEnroll(s, o);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static ctl::PrinterOptions options = [] {
        ctl::PrinterOptions o;
        o.json = true;
        o.out = std::fopen("/dev/null", "w");
        o.err = o.out;
        return o;
    }();
    static const std::unique_ptr<ctl::Printer> printer = ctl::MakePrinter(options);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        std::abort();
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);

    Record rec;
    const HostWatch watch(static_cast<pid_t>(syscall(SYS_gettid)), sv[0]);
    static ModuleThread& module = *new ModuleThread;  // lives as long as the process
    module.Start([&, fd = sv[1]] { PlayModule(fd, Input{data + 1, size - 1}, watch, rec); });
    ctl::Outcome outcome;
    ctl::Expected<ctl::Result> result = ctl::Failure{0, ""};
    {
        ctl::Session session(*printer, "fuzz", 1000ms);
        session.Link().Attach(sv[0], 115200);
        result = RunOperation(session, data[0], outcome);
    }  // the line is let go of here
    module.Wait();

    if (std::getenv("K4_OPS_FUZZ_SHOW")) {  // to see what a seed reaches
        const auto* f = std::get_if<ctl::Failure>(&result);
        std::fprintf(stderr, "operation 0x%02X: %s\n", data[0], f ? f->message.c_str() : "ok");
    }
    // One message to begin with, then at most one for each reply the module gave.
    if (rec.messages > rec.replies + 1) {
        std::fprintf(stderr, "operation 0x%02X wrote %zu messages for %zu replies\n", data[0],
                     rec.messages, rec.replies);
        std::abort();
    }
    if (rec.clean && Succeeded(result) && rec.refused) {
        std::fprintf(stderr, "operation 0x%02X succeeded although the module refused\n", data[0]);
        std::abort();
    }
    if (rec.clean && Succeeded(result) && rec.cutShort) {
        std::fprintf(stderr, "operation 0x%02X succeeded on a data packet cut short\n", data[0]);
        std::abort();
    }
    return 0;
}
