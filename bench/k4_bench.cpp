// k4bench: figures of the tool's receive path, its log view, the download loop and its memory,
// measured on the real window (offscreen platform) against the simulated module run as a
// separate process over a pseudo-terminal. It prints figures; it never judges them.
//
//   k4bench receive  [--runs N]   360 x 360 image reply through the port, the hand-over and
//                                 the image step
//   k4bench data     [--runs N] [--run BYTES]
//                                 a 0xFFFF-byte feature reply, echoed byte by byte in the log,
//                                 handed over in runs of BYTES (default 256)
//   k4bench download [--runs N]   a 32,768-packet program file, downloaded and verified
//   k4bench memory                peak and current resident size: idle, after a download,
//                                 after a capture
// --sim PATH names the k4sim program (default: the one built with this bench).
#include <sys/resource.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_window.h"
#include "bench/sim_process.h"
#include "console/bin_download.h"
#include "console/control_ids.h"
#include "serial/system_port_map.h"
#include "sim/synthetic.h"

#ifndef K4SIM_PROGRAM
// Used when the build defines no path; --sim still replaces it at run time.
#define K4SIM_PROGRAM "k4sim"
#endif

namespace k4::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The line rate every figure is compared with: 921,600 baud, 10 bits a byte.
constexpr double kLineBaud = 921600.0;
// 921,600 / 10 = 92,160 bytes a second, so the 129,600 pixels of a 360 x 360 picture take about
// 1.4 s on the line.
constexpr double kLineBytesPerSecond = kLineBaud / 10.0;

// Given to the simulator with --com, sought in the port list by Open and put into the messages
// BenchData builds itself, so that all three agree.
constexpr unsigned kSimCom = 5;
constexpr unsigned kImageSide = 360;
// Has to match what the simulator uses: with another seed SimulatorImage differs from the received
// pixels and a good capture counts as lost.
constexpr uint32_t kSimImageSeed = 1;  // the simulator's default
constexpr uint32_t kSimFinger = 1;     // user 1's finger
constexpr uint32_t kBinFileLength = 3932100;
// Longest wait for one capture or one download. When it runs out RunUntil returns false and the
// run is marked as failed.
constexpr int kWaitMs = 60000;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// CPU time of every thread of this process, in seconds.
double ProcessCpu() {
    rusage ru{};
    // RUSAGE_SELF leaves child processes out, so the simulator's work is not in the figure.
    getrusage(RUSAGE_SELF, &ru);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// Context switches of every thread of this process, voluntary (a thread went to sleep) and not.
double ProcessSwitches() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw);
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The colon keeps a field from matching a longer name that begins with it. The search below
    // looks at the start of a line only, and strtol skips the blanks before the number and stops
    // at the unit.
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

// Takes a copy because it sorts, so the caller's values keep the order of the runs. An even count
// averages the two middle values: 9, 1, 4, 2 gives median 3, min 1 and max 9. No values give
// zeros.
Spread SpreadOf(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

// Values stay in their base unit and are scaled only for printing: 0.0123 s with scale 1e3 and
// "%.1f" reads 12.3. format is used three times with one double each, so it must hold exactly one
// conversion for a double.
void PrintFigure(const char* name, const std::vector<double>& values, const char* unit,
                 double scale = 1.0, const char* format = "%.3f") {
    const Spread s = SpreadOf(values);
    std::printf("  %-34s median ", name);
    std::printf(format, s.median * scale);
    std::printf("  (min ");
    std::printf(format, s.min * scale);
    std::printf(", max ");
    std::printf(format, s.max * scale);
    std::printf(") %s\n", unit);
}

// The cast gives null for a control that is not a button, and the callers click the result
// untested, so id must name a button.
QAbstractButton* Button(CK4_toolWindow& w, int id) {
    return qobject_cast<QAbstractButton*>(w.Control(id));
}

// Finds the text anywhere in the status kept so far, so an earlier message that is still there
// counts as well.
bool StatusHas(CK4_toolWindow& w, const char* text) {
    return w.Logic() && w.Logic()->m_strStatus.str().find(text) != std::string::npos;
}

// The window on the ports of a private folder, with the simulated module as COM5 (when
// simArgs is given), opened at 921,600 baud.
class Session {
  public:
    // Only a reference is kept: root must outlive the session.
    explicit Session(const TempRoot& root) : m_root(root) {}

    // A null simArgs leaves the simulator out, as BenchData wants it; an empty list still starts
    // it, with just the port and baud arguments. The simulator comes up before the window is
    // built. On false the caller must not go on to Open or Window, since the window may not exist.
    bool Start(const std::string& simProgram, const std::vector<std::string>* simArgs) {
        if (!m_root.Valid()) {
            std::fprintf(stderr, "k4bench: no temporary folder\n");
            return false;
        }
        if (simArgs) {
            std::vector<std::string> args = {"--com", std::to_string(kSimCom), "--baud", "8"};
            args.insert(args.end(), simArgs->begin(), simArgs->end());
            std::string error;
            if (!m_sim.Start(simProgram, args, error)) {
                std::fprintf(stderr, "k4bench: simulator: %s\n", error.c_str());
                return false;
            }
        }
        m_ports = std::make_unique<SystemPortMap>(m_root.SysDir(), "/dev", m_root.PortDir());
        m_window = std::make_unique<BenchWindow>(*m_ports);
        m_window->show();
        // show() only asks for the window; the platform exposes it later, through the event loop.
        // Waiting here keeps that step out of the timed runs.
        if (!m_window->RunUntil(
                [&] { return m_window->windowHandle() && m_window->windowHandle()->isExposed(); },
                5000)) {
            std::fprintf(stderr, "k4bench: the window was not shown\n");
            return false;
        }
        return true;
    }

    bool Open() {
        BenchWindow& w = *m_window;
        const std::string port = "COM" + std::to_string(kSimCom);
        // Entries are chosen by their text, not by position. When nothing matches, the selection
        // stays as it was, which the test after both loops catches for the port.
        for (int i = 0; i < w.GetCount(IDC_COMBO_PORT); ++i)
            if (w.GetLBText(IDC_COMBO_PORT, i) == port)
                w.SetCurSel(IDC_COMBO_PORT, i);
        for (int i = 0; i < w.GetCount(IDC_COMBO_BAUD); ++i)
            if (w.GetLBText(IDC_COMBO_BAUD, i) == "921600")
                w.SetCurSel(IDC_COMBO_BAUD, i);
        if (w.GetWindowText(IDC_COMBO_PORT) != port) {
            std::fprintf(stderr, "k4bench: %s is not in the port list\n", port.c_str());
            return false;
        }
        Button(w, IDC_BTN_OPEN)->click();
        // The module's answer arrives as port wake-ups, so the event loop has to run before the
        // status can show it.
        if (!w.RunUntil([&] { return StatusHas(w, "device is detected!"); }, 10000)) {
            std::fprintf(stderr, "k4bench: the module was not detected\n");
            return false;
        }
        return true;
    }

    BenchWindow& Window() { return *m_window; }
    const TempRoot& Root() const { return m_root; }

    ~Session() {
        m_window.reset();  // closes the port before the module goes
        m_sim.Stop();
    }

  private:
    const TempRoot& m_root;
    SimProcess m_sim;
    // Declared before the window that is built on it, so it is destroyed after it.
    std::unique_ptr<SystemPortMap> m_ports;
    std::unique_ptr<BenchWindow> m_window;
};

// ---------------------------------------------------------------- receive

struct CaptureResult {
    // Also false when a picture arrived but differs from the expected one in a single pixel.
    bool ok = false;
    double wall = 0, cpu = 0;
};

// The clocks start before the click and are read again before the pixels are compared, so the
// comparison costs nothing in the figures. The session must have been opened.
CaptureResult Capture(BenchWindow& w, const std::vector<uint8_t>& expected) {
    CaptureResult r;
    const double cpu0 = ProcessCpu();
    const auto t0 = Clock::now();
    Button(w, IDC_BTN_GET_IMAGE)->click();
    // The failure texts end the wait too, so a failed capture comes back at once instead of after
    // kWaitMs. All of them are matched letter for letter against the tool's status, odd spellings
    // included.
    const bool ended = w.RunUntil(
        [&] {
            return StatusHas(w, "Collecte Success!") || StatusHas(w, "Time out") ||
                   StatusHas(w, "collect falied") || StatusHas(w, "too large");
        },
        kWaitMs);
    r.wall = Seconds(Clock::now() - t0);
    r.cpu = ProcessCpu() - cpu0;
    const CapturedImage& image = w.Logic()->m_image.Captured();
    // The height has no test of its own: with the width fixed, equal pixel vectors leave only one.
    r.ok = ended && StatusHas(w, "Collecte Success!") && image.valid &&
           image.width == static_cast<int>(kImageSide) && image.pixels == expected;
    return r;
}

// The picture a capture should yield, computed here without the port. The seed goes into the upper
// 32 bits and the finger into the lower, so 1 and 1 give 0x100000001. The cast must come before
// the shift, because shifting a 32-bit value by 32 is undefined.
std::vector<uint8_t> SimulatorImage() {
    return SyntheticFingerprint(kImageSide, kImageSide,
                                (static_cast<uint64_t>(kSimImageSeed) << 32) ^ kSimFinger);
}

// The size follows kImageSide, but the finger is written out as text, so a change of kSimFinger
// needs the same change here.
const std::vector<std::string> kCaptureSim = {
    "--user", "1:1",     "--finger",
    "1",      "--image", std::to_string(kImageSide) + "x" + std::to_string(kImageSide)};

int BenchReceive(const TempRoot& root, const std::string& sim, int runs) {
    Session session(root);
    if (!session.Start(sim, &kCaptureSim) || !session.Open())
        return 1;
    BenchWindow& w = session.Window();
    const std::vector<uint8_t> expected = SimulatorImage();
    // The whole reply as it crosses the line, framing included, so that the ratio to the line rate
    // compares like with like.
    const double bytes = FRAME_SIZE + DATA_PACKET_OVERHEAD + expected.size();

    // The simulator makes the picture before it sends it: that time is in every figure below.
    const auto s0 = Clock::now();
    // Timed in this process as an estimate of what the simulator spends; the mean of five is
    // printed at the end and not subtracted from anything.
    for (int i = 0; i < 5; ++i) (void)SimulatorImage();
    const double synth = Seconds(Clock::now() - s0) / 5;

    std::printf("receive: %.0f-byte image reply (%ux%u) from k4sim, unpaced, over a pty\n", bytes,
                kImageSide, kImageSide);
    if (!Capture(w, expected).ok) {  // warm-up
        std::fprintf(stderr, "k4bench: the warm-up capture failed\n");
        return 1;
    }
    std::vector<double> rate, ratio, cpuPerByte, wall;
    int lost = 0;
    for (int i = 0; i < runs; ++i) {
        // A failed capture is counted, yet its times still go into the figures, so read them
        // together with the number of lost captures.
        const CaptureResult r = Capture(w, expected);
        if (!r.ok)
            ++lost;
        wall.push_back(r.wall);
        rate.push_back(bytes / r.wall);
        ratio.push_back(bytes / r.wall / kLineBytesPerSecond);
        cpuPerByte.push_back(r.cpu / bytes);
        std::printf("  run %d: %.4f s, %.0f bytes/s = %.1fx line rate, cpu %.3f us/byte, %s\n",
                    i + 1, r.wall, bytes / r.wall, bytes / r.wall / kLineBytesPerSecond,
                    r.cpu / bytes * 1e6, r.ok ? "pixels equal" : "CAPTURE FAILED");
    }
    PrintFigure("click to \"Collecte Success!\"", wall, "ms", 1e3, "%.1f");
    PrintFigure("throughput", rate, "bytes/s", 1.0, "%.0f");
    PrintFigure("ratio to 921,600 baud", ratio, "x line rate", 1.0, "%.1f");
    PrintFigure("tool CPU per byte", cpuPerByte, "us/byte", 1e6, "%.3f");
    std::printf(
        "  the simulator makes the picture before sending it (included above): about %.1f ms\n",
        synth * 1e3);
    std::printf("  captures with lost or wrong bytes: %d of %d\n", lost, runs);
    // The exit status tells of lost or wrong bytes, not of speed.
    return lost ? 1 : 0;
}

// ---------------------------------------------------------------- data reply

constexpr uint32_t kDataLength = 0xFFFF;

// An 8-byte head with the length 0xFFFF in bytes 2 and 3, then the data between two marks with its
// check byte before the last one: 8 + 1 + 65,535 + 1 + 1 = 65,546 bytes.
std::vector<uint8_t> FeatureReply() {
    std::vector<uint8_t> reply = {FRAME_MARK, CMD_READ_FEATURE, 0xFF, 0xFF, 0x00, 0x00,
                                  0,          FRAME_MARK};
    // The XOR of bytes 1 to 4. The two 0xFF cancel out and byte 4 is zero, so the result here
    // equals the command byte.
    reply[6] = reply[1] ^ reply[2] ^ reply[3] ^ reply[4];
    reply.push_back(FRAME_MARK);
    // A fixed seed, so that every run of the bench handles the same bytes and its figures can be
    // compared.
    std::mt19937 random(23);
    uint8_t check = 0;
    for (uint32_t i = 0; i < kDataLength; ++i) {
        const auto b = static_cast<uint8_t>(1 + random() % 255);  // no zero: all of it is text
        reply.push_back(b);
        check ^= b;
    }
    reply.push_back(check);
    reply.push_back(FRAME_MARK);
    return reply;
}

int BenchData(const TempRoot& root, int runs, size_t runLength) {
    Session session(root);
    // No simulator and no open port: the loop below calls OnPortMessage itself, so the figures
    // cover parsing and the log view without the port's own thread.
    if (!session.Start({}, nullptr))
        return 1;
    BenchWindow& w = session.Window();
    const std::vector<uint8_t> reply = FeatureReply();
    const double bytes = static_cast<double>(reply.size());
    // 65,546 bytes at 92,160 a second are about 0.711 s.
    const double wireTime = bytes / kLineBytesPerSecond;
    const size_t tenth = reply.size() / 10;
    auto* returnLog = qobject_cast<QPlainTextEdit*>(w.Control(IDC_EDIT_RETURN));

    std::printf(
        "data: %.0f-byte 0x23 reply, runs of %zu bytes through OnPortMessage, the event loop "
        "turning between runs\n",
        bytes, runLength);
    std::vector<double> total, ratio, first, last, growth;
    bool complete = true;
    for (int i = 0; i < runs + 1; ++i) {  // the first is a warm-up
        CK4_toolDlg& dlg = *w.Logic();
        // Each run starts with empty logs and the queued events handled, so that what the run
        // before left behind is not charged to the first tenth.
        dlg.ClearLogs();
        dlg.RefreshView();
        w.FlushView();
        QCoreApplication::processEvents();

        std::vector<Clock::time_point> at;  // after each run
        std::vector<size_t> upTo;           // bytes handed over by then
        const auto t0 = Clock::now();
        // The last run takes what is left: with 256-byte runs there are 256 full ones and a 257th
        // of 10 bytes.
        for (size_t off = 0; off < reply.size(); off += runLength) {
            const size_t n = std::min(runLength, reply.size() - off);
            PortMessage msg;
            msg.message = WM_PORT_RXCHAR_RUN;
            msg.portNumber = kSimCom;
            // A view into reply, not a copy, so reply must stay unchanged while the message is
            // handled.
            msg.bytes = std::span<const uint8_t>(reply.data() + off, n);
            dlg.OnPortMessage(msg);
            // Work the tool has queued for the event loop is done here, before the time is taken,
            // so it counts for the run that caused it.
            QCoreApplication::processEvents();
            at.push_back(Clock::now());
            upTo.push_back(off + n);
        }
        const double t = Seconds(at.back() - t0);
        // Time per byte over the runs that cover the first and the last tenth of the bytes.
        size_t k1 = 0;
        while (upTo[k1] < tenth) ++k1;
        // Divides by the bytes really covered, not by the tenth. With 256-byte runs a tenth is
        // 6,554 bytes and 26 runs cover it, which makes 6,656 bytes.
        const double firstPerByte = Seconds(at[k1] - t0) / static_cast<double>(upTo[k1]);
        // Walks back until the runs from k2 on cover a tenth. With 256-byte runs k2 ends at 230:
        // the run before it closes at byte 58,880, leaving 6,666 bytes. k2 - 1 stays a valid index
        // because main caps a run at 4,096 bytes, so the first run alone never reaches into the
        // last tenth.
        size_t k2 = upTo.size() - 1;
        while (k2 > 0 && reply.size() - upTo[k2 - 1] < tenth) --k2;
        const size_t lastBytes = reply.size() - upTo[k2 - 1];
        const double lastPerByte = Seconds(at.back() - at[k2 - 1]) / static_cast<double>(lastBytes);

        // At three characters a byte, and with a FRAME_SIZE of 8, this asks for more than 3 *
        // 65,536 = 196,608 characters. A view that dropped or still held back a good part of the
        // reply falls short.
        const bool shown = static_cast<size_t>(returnLog->document()->characterCount()) >
                           3 * (reply.size() - FRAME_SIZE - 2);
        // A receive count back at 0 and a status longer than the data are taken as the signs that
        // the reply was parsed to its end.
        const bool ended = dlg.m_nRxCount == 0 && dlg.m_strStatus.size() > kDataLength;
        // The warm-up is dropped whole: neither its times nor its checks count.
        if (i == 0)
            continue;
        complete = complete && shown && ended;
        total.push_back(t);
        ratio.push_back(t / wireTime);
        first.push_back(firstPerByte);
        last.push_back(lastPerByte);
        growth.push_back(lastPerByte / firstPerByte);
        std::printf(
            "  run %d: %.3f s = %.2f of the wire time, first 10%% %.2f us/byte, last 10%% %.2f "
            "us/byte (x%.2f)%s\n",
            i, t, t / wireTime, firstPerByte * 1e6, lastPerByte * 1e6, lastPerByte / firstPerByte,
            shown && ended ? "" : "  NOT SHOWN WHOLE");
    }
    std::printf("  wire time at 921,600 baud: %.3f s\n", wireTime);
    PrintFigure("whole reply", total, "s", 1.0, "%.3f");
    PrintFigure("share of the wire time", ratio, "", 1.0, "%.3f");
    PrintFigure("first 10% of the bytes", first, "us/byte", 1e6, "%.2f");
    PrintFigure("last 10% of the bytes", last, "us/byte", 1e6, "%.2f");
    PrintFigure("last 10% / first 10%", growth, "", 1.0, "%.2f");
    return complete ? 0 : 1;
}

// ---------------------------------------------------------------- download

// Written in small pieces: the bench's own memory stays out of the tool's peak.
std::string WriteBinFile(const TempRoot& root) {
    const std::string path = root.Path() + "/program.bin";
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(7);
    std::vector<char> piece(4096);
    for (uint32_t done = 0; done < kBinFileLength;) {
        // The last piece is shorter: after 959 full pieces 4,036 bytes remain.
        const uint32_t n = std::min<uint32_t>(piece.size(), kBinFileLength - done);
        for (uint32_t i = 0; i < n; ++i) piece[i] = static_cast<char>(random());
        out.write(piece.data(), n);
        done += n;
    }
    return path;
}

bool PrepareDownload(BenchWindow& w, const std::string& path) {
    auto* type = qobject_cast<QComboBox*>(w.Control(IDC_COMBO_BINTYPE));
    type->setCurrentIndex(0);  // "Program"
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so it is
    // sent by hand for the window to act on the type.
    emit type->activated(0);
    // Must be set before the click, because ExecModal answers the file dialog with it while the
    // click is being handled.
    w.fileToOpen = path;
    Button(w, IDC_BTN_BROWSE)->click();
    return w.Logic()->m_strBinPath == path && w.IsWindowEnabled(IDC_BTN_START_DOWNLOAD);
}

struct DownloadResult {
    bool ok = false;
    double wall = 0, cpu = 0, switches = 0;
};

DownloadResult Download(BenchWindow& w) {
    DownloadResult r;
    // boxes grows over the whole session, so the wait below is for one more than there are now.
    // Any new box ends it, whatever its text; the text is judged afterwards.
    const size_t boxes = w.boxes.size();
    const double cpu0 = ProcessCpu();
    const double switches0 = ProcessSwitches();
    const auto t0 = Clock::now();
    Button(w, IDC_BTN_START_DOWNLOAD)->click();
    const bool ended = w.RunUntil([&] { return w.boxes.size() > boxes; }, kWaitMs);
    // Read before the wait for the reset, so the time runs from the click to the result box and no
    // further.
    r.wall = Seconds(Clock::now() - t0);
    r.cpu = ProcessCpu() - cpu0;
    r.switches = ProcessSwitches() - switches0;
    // ended comes first for a reason: when the wait ran out, boxes may be empty and back() must
    // not be reached.
    r.ok = ended && StatusHas(w, "Verify OK!") && w.boxes.back() == "Update bin file successfully!";
    // The reset that follows is answered before the next download starts.
    w.RunUntil([&] { return StatusHas(w, "Module Reset"); }, 10000);
    return r;
}

int BenchDownload(const TempRoot& root, const std::string& sim, int runs) {
    Session session(root);
    const std::vector<std::string> none;
    if (!session.Start(sim, &none) || !session.Open())
        return 1;
    BenchWindow& w = session.Window();
    const std::string path = WriteBinFile(session.Root());
    if (!PrepareDownload(w, path)) {
        std::fprintf(stderr, "k4bench: the bin file was not taken\n");
        return 1;
    }
    const uint32_t packets = PaddedBinLength(kBinFileLength) / BIN_PACKET_SIZE;
    // One packet out and one answer back. With 129 and 8 bytes that is 137 bytes, or about 1.487
    // ms at the line rate.
    const double roundTripBytes = FRAME_SIZE + DOWNLOAD_PACKET_SIZE;
    const double wirePerPacket = roundTripBytes / kLineBytesPerSecond;

    std::printf(
        "download: %u-byte file as Program, %u packets, to k4sim unpaced over a pty, verified\n",
        kBinFileLength, packets);
    std::vector<double> wall, wallPerPacket, cpuPerPacket, share, speed, switchesPerPacket;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        const DownloadResult r = Download(w);
        if (!r.ok)
            ++failed;
        // The time of the whole download, verification included, is spread over the packets, so pp
        // lies somewhat above a bare round trip.
        const double pp = r.wall / packets, cp = r.cpu / packets;
        wall.push_back(r.wall);
        wallPerPacket.push_back(pp);
        cpuPerPacket.push_back(cp);
        // Both figures rest on the wire time of one round trip. At 1.487 ms, 20 us of CPU per
        // packet is a share of 0.0135, shown as 1.35%, and 50 us per round trip is a speed of 29.7
        // times the line.
        share.push_back(cp / wirePerPacket);
        speed.push_back(wirePerPacket / pp);
        switchesPerPacket.push_back(r.switches / packets);
        std::printf(
            "  run %d: %.2f s, %.1f us per round trip (%.1fx the line), host cpu %.1f us per "
            "packet = %.2f%% of its wire time, %.2f context switches per packet, %s\n",
            i + 1, r.wall, pp * 1e6, wirePerPacket / pp, cp * 1e6, cp / wirePerPacket * 100,
            r.switches / packets, r.ok ? "Verify OK!" : "FAILED");
    }
    std::printf("  wire time per round trip (%.0f bytes at 921,600 baud): %.3f ms\n",
                roundTripBytes, wirePerPacket * 1e3);
    PrintFigure("whole download", wall, "s", 1.0, "%.2f");
    PrintFigure("time per round trip", wallPerPacket, "us", 1e6, "%.1f");
    PrintFigure("speed vs the line", speed, "x line rate", 1.0, "%.1f");
    PrintFigure("host CPU per packet", cpuPerPacket, "us", 1e6, "%.1f");
    PrintFigure("host share of the wire time", share, "%", 100.0, "%.2f");
    PrintFigure("host context switches per packet", switchesPerPacket, "", 1.0, "%.2f");
    std::printf("  downloads failed: %d of %d\n", failed, runs);
    return failed ? 1 : 0;
}

// ---------------------------------------------------------------- memory

struct Resident {
    long hwm, rss, anon, file;
};

Resident ResidentNow() {
    return {StatusKb("VmHWM"), StatusKb("VmRSS"), StatusKb("RssAnon"), StatusKb("RssFile")};
}

void PrintResident(const char* stage, const Resident& r) {
    std::printf("  %-36s %8ld %8ld %8ld %8ld\n", stage, r.hwm, r.rss, r.anon, r.file);
}

int BenchMemory(const TempRoot& root, const std::string& sim) {
    Session session(root);
    // Only started here and opened further down, so that the idle figure is that of a window
    // without an open port. The simulator is a process of its own and does not count.
    if (!session.Start(sim, &kCaptureSim))
        return 1;
    BenchWindow& w = session.Window();
    // Written before the idle reading, so that the memory this takes is already part of the
    // baseline.
    const std::string path = WriteBinFile(session.Root());
    // The condition never holds, so the event loop simply runs for the full 500 ms.
    w.RunUntil([] { return false; }, 500);  // settle: first paints, fonts
    const Resident idle = ResidentNow();

    if (!session.Open() || !PrepareDownload(w, path)) {
        std::fprintf(stderr, "k4bench: the port or the file could not be taken\n");
        return 1;
    }
    // Taken between Browse and the download so that their growth can be told apart. The order of
    // the stages matters: the peak carries over from each one to the next.
    const Resident chosen = ResidentNow();
    if (!Download(w).ok) {
        std::fprintf(stderr, "k4bench: the download failed\n");
        return 1;
    }
    const Resident downloaded = ResidentNow();
    if (!Capture(w, SimulatorImage()).ok) {
        std::fprintf(stderr, "k4bench: the capture failed\n");
        return 1;
    }
    w.RunUntil([] { return false; }, 200);  // the picture is painted
    const Resident captured = ResidentNow();

    std::printf(
        "memory: resident size of the tool (kB)         VmHWM    VmRSS  RssAnon  RssFile\n");
    PrintResident("idle, window shown", idle);
    PrintResident("port open, file chosen (Browse)", chosen);
    PrintResident("after the download, verified", downloaded);
    PrintResident("after a 360x360 capture", captured);
    // About 3,840 kB, so a growth of 7,680 kB reads as 2.00x the file.
    const double fileKb = kBinFileLength / 1024.0;
    std::printf("  peak growth over idle, to the end of the download: +%ld kB = %.2fx the file\n",
                downloaded.hwm - idle.hwm, (downloaded.hwm - idle.hwm) / fileKb);
    // The first number is growth of the peak, the two in brackets are growth of current sizes, so
    // they need not add up to it.
    std::printf(
        "    of which the file dialog of Browse: +%ld kB (anonymous +%ld, library pages +%ld)\n",
        chosen.hwm - idle.hwm, chosen.anon - idle.anon, chosen.file - idle.file);
    std::printf("    of which the download itself: +%ld kB = %.2fx the file\n",
                downloaded.hwm - chosen.hwm, (downloaded.hwm - chosen.hwm) / fileKb);
    return 0;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: k4bench receive|data|download|memory [--runs N] [--run BYTES] [--sim PATH]\n");
    return 2;
}

}  // namespace
}  // namespace k4::bench

int main(int argc, char** argv) {
    if (argc < 2)
        return k4::bench::Usage();
    const std::string what = argv[1];
    std::string sim = K4SIM_PROGRAM;
    int runs = 5;
    size_t runLength = 256;
    for (int i = 2; i < argc; ++i) {
        // An option that comes last without its value fails each test and ends in Usage. Text that
        // is no number reads as 0 and is raised to 1; for --run that lower bound also keeps the
        // loop in BenchData moving forward.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--run") == 0 && i + 1 < argc)
            runLength = std::clamp<size_t>(std::strtoul(argv[++i], nullptr, 10), 1, 4096);
        else if (std::strcmp(argv[i], "--sim") == 0 && i + 1 < argc)
            sim = argv[++i];
        else
            return k4::bench::Usage();
    }
    // The virtual port links go to a private folder (XDG_RUNTIME_DIR), removed at the end.
    const k4::bench::TempRoot root;
    // QApplication picks its platform while it is constructed, so this has to come first. A
    // platform already set in the environment is kept, which lets the bench run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Line by line even into a pipe or file, so each run shows as soon as it is done.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (what == "receive")
        return k4::bench::BenchReceive(root, sim, runs);
    if (what == "data")
        return k4::bench::BenchData(root, runs, runLength);
    if (what == "download")
        return k4::bench::BenchDownload(root, sim, runs);
    if (what == "memory")
        return k4::bench::BenchMemory(root, sim);
    // An unknown command is noticed only here and ends with status 2, apart from the 1 of a failed
    // bench.
    return k4::bench::Usage();
}
