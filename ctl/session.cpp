#include "ctl/session.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/errno_text.h"
#include "base/format.h"
#include "base/port_name.h"
#include "ctl/deadline.h"
#include "ctl/stop_signal.h"
#include "protocol/command_frames.h"
#include "protocol/reply_meaning.h"
#include "protocol/vocabulary.h"
#include "serial/configured_port.h"
#include "serial/port_access.h"
#include "serial/port_details.h"
#include "serial/port_error.h"
#include "serial/port_lock.h"
#include "serial/system_port_map.h"

namespace k4::ctl {

namespace {

// Whether the device node of an adapter went away. The kernel hangs the line up before it
// removes the node, so a hang-up waits a moment for that. A pseudo-terminal's node goes with its
// other side, which is no adapter.
bool DeviceGone(const std::string& device) {
    if (device.rfind("/dev/pts/", 0) == 0)
        return false;
    struct stat st {};
    // Up to 30 looks 10 ms apart, so about 0.3 s before the answer is no. Only ENOENT counts as
    // gone; another stat error keeps the loop going.
    for (int i = 0; i < 30; ++i) {
        if (stat(device.c_str(), &st) != 0 && errno == ENOENT)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string Seconds(std::chrono::milliseconds ms) {
    return StrFormat("%g s", static_cast<double>(ms.count()) / 1000.0);
}

std::string Seconds(Session::Clock::duration d) {
    return StrFormat("%.1f s", std::chrono::duration<double>(d).count());
}

// An open that runs on a thread of its own, so that the caller's wait for it is bounded. The
// thread that finishes last (the opener, or the caller giving up) lets go of what is left.
struct PendingOpen {
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    std::condition_variable doneChanged;
    ConfiguredPort port;
    std::optional<PortHolder> holder;
};

// How often a wait for the open looks for a stop.
constexpr auto kStopCheck = std::chrono::milliseconds(20);

// Why the open failed, said for the port as named. seenHolder is the holder the opener looked
// for when the open named none.
Failure OpenFailure(const PortError& f, const std::string& named, const std::string& device,
                    const std::optional<PortHolder>& seenHolder) {
    switch (f.kind) {
        case PortErrorKind::Missing:
            return Failure{EXIT_PORT_MISSING, "cannot open " + named + ": no such device"};
        case PortErrorKind::Busy: {
            if (f.notALock)
                return Failure{EXIT_PORT_BUSY,
                               "cannot open " + named + ": " + NotALockText(*f.notALock)};
            // The open names the holder when it saw one; otherwise the opener looked again.
            if (const auto h = f.holder ? f.holder : seenHolder)
                return Failure{EXIT_PORT_BUSY,
                               "cannot open " + named + ": busy, held by " +
                                   StrFormat("%s (pid %ld)", h->program.c_str(), h->pid)};
            return Failure{EXIT_PORT_BUSY,
                           "cannot open " + named + ": busy, " + kUnknownHolderText};
        }
        case PortErrorKind::NoPermission: {
            if (!f.foreignOwner.empty())
                return Failure{EXIT_NO_PERMISSION, "cannot open " + named + ": " +
                                                       ForeignDeviceText(f.device, f.foreignOwner)};
            // Which group may open it and how to join it, as the window says; a read-only file
            // system is no matter of groups.
            const std::string hint = f.err == EROFS ? "" : PermissionHint(device, "\n", "    ");
            return Failure{EXIT_NO_PERMISSION, "cannot open " + named + ": permission denied (" +
                                                   ErrnoText(f.err) + ")" +
                                                   (hint.empty() ? "" : ". " + hint)};
        }
        case PortErrorKind::Config:
            return Failure{EXIT_LINE_LOST, "cannot configure " + named + ": " + f.step +
                                               " failed (" + ErrnoText(f.err) + ")"};
        default:
            break;
    }
    return Failure{EXIT_LINE_LOST, "cannot open " + named + ": " + ErrnoText(f.err)};
}

// The step of a k4ctl command that a command code stands for, as its time-outs name it.
std::string CommandWords(uint8_t code) {
    switch (code) {
        case CMD_ENROLL_FIRST:
        case CMD_ENROLL_SECOND:
        case CMD_ENROLL_THIRD:
            return "enroll";
        case CMD_DELETE_USER:
        case CMD_DELETE_ALL:
            return "delete";
        case CMD_USER_COUNT:
            return "user count";
        case CMD_MATCH_ONE:
        case CMD_MATCH_ANY:
            return "match";
        case CMD_SET_BAUD:
            return "baud";
        case CMD_READ_FEATURE:
        case CMD_READ_USER_FEATURE:
            return "features";
        case CMD_READ_IMAGE:
            return "image";
        case CMD_READ_VERSION:
            return "version read";
        case CMD_SET_ENROLL_PARAM:
            return "enroll-config";
        case CMD_DOWNLOAD_START:
            return "download";
        case CMD_CALIBRATE:
            return "calibrate";
        case CMD_SET_LED:
            return "led";
        case CMD_MODULE_RESET:
            return "reset after the download";
        case CMD_VERIFY_DOWNLOAD:
            return "verify after the download";
        default:
            return StrFormat("command 0x%02X", code);
    }
}

// What keeps an open from ending: a lock file that is a FIFO (whoever opens it waits for a
// writer), or else the device's driver.
std::string OpenBlocker(const std::string& device) {
    const std::string dir = PortLockDirectory();
    const std::string lock = dir + "/" + PortLockFileName(device);
    struct stat st {};
    if (!dir.empty() && lstat(lock.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        return "the lock file " + lock + " is a FIFO";
    return "the device's driver does not finish opening it";
}

}  // namespace

// The adapters with the given serial number, by their device paths.
static std::vector<std::string> DevicesWithSerial(const std::string& wanted) {
    std::vector<std::string> found;
    // An empty number would match the entries whose details give no serial.
    if (wanted.empty())
        return found;
    for (const PortEntry& e : SystemPortMap().Ports())
        if (e.linkPath.empty() && ReadPortDetails(e.name).serial == wanted)
            found.push_back(e.devicePath);
    return found;
}

// Takes the same forms of name as Session::Open but gives no reason on failure: an unknown port, a
// serial number found on no adapter or on several, and an unknown form all come back as an empty
// string.
std::string DevicePathOf(const std::string& port) {
    if (const unsigned com = ComNumberOf(port))
        return SystemPortMap().DevicePath(com);
    if (port.rfind("serial:", 0) == 0) {
        const std::vector<std::string> found = DevicesWithSerial(port.substr(7));
        return found.size() == 1 ? found.front() : std::string();
    }
    return port.rfind("/dev/", 0) == 0 ? port : std::string();
}

Failure Refused(const std::string& what, uint8_t code, bool downloadFamily) {
    const ResultFamily family = downloadFamily ? ResultFamily::Download : ResultFamily::Command;
    Failure f;
    f.exitCode = EXIT_REFUSED;
    f.resultCode = code;
    f.resultName = ResultName(code, family);
    if (f.resultName.empty())
        f.resultName = StrFormat("0x%02X", code);
    // A code without a name has its hex form as resultName, which is left out here because the
    // sentence gives the number already: an unnamed 0x7F reads "(result 0x7F)", a named code has
    // its RESULT_ name after the number.
    const std::string named = f.resultName.rfind("RESULT_", 0) == 0 ? ", " + f.resultName : "";
    f.message = StrFormat("%s: the module refused: %s (result 0x%02X%s)", what.c_str(),
                          ResultMeaning(code, family), code, named.c_str());
    return f;
}

Session::Session(Printer& printer, std::string port, std::chrono::milliseconds timeout,
                 std::optional<Clock::duration> deadline)
    : m_printer(printer), m_port(std::move(port)), m_timeout(timeout), m_fixedLimit(deadline) {}

std::optional<Failure> Session::Open(uint32_t baudRate) {
#if defined(_WIN32)
    if (!ComNumberOf(m_port))
        return Failure{EXIT_USAGE, "'" + m_port + "' is no COM<n>: on Windows a port is named " +
                                       "by its COM number alone (see 'k4ctl ports')"};
#endif
    if (const unsigned com = ComNumberOf(m_port)) {
        const SystemPortMap map;
        m_device = map.DevicePath(com);
        if (m_device.empty())
            return Failure{EXIT_PORT_MISSING,
                           "no such port " + m_port + " (see 'k4ctl ports')" +
                               (map.Notice().empty() ? "" : "; " + map.Notice())};
    } else if (m_port.rfind("/dev/", 0) == 0) {
        m_device = m_port;
    } else if (m_port.rfind("serial:", 0) == 0) {
        // An adapter by its serial number, whatever node it got when it was plugged in.
        const std::string wanted = m_port.substr(7);
        const std::vector<std::string> found = DevicesWithSerial(wanted);
        if (found.empty())
            return Failure{EXIT_PORT_MISSING,
                           "no adapter with serial number '" + wanted + "' (see 'k4ctl ports')"};
        if (found.size() > 1) {
            std::string list;
            for (const std::string& d : found) list += (list.empty() ? "" : ", ") + d;
            return Failure{EXIT_USAGE, "several ports have serial number '" + wanted + "' (" +
                                           list + "): name one by its device or by-path link"};
        }
        m_device = found.front();
    } else {
        return Failure{EXIT_USAGE,
                       "'" + m_port + "' is neither COM<n>, a /dev path nor serial:<number>"};
    }
    const std::string named = m_device == m_port ? m_port : m_port + " (" + m_device + ")";
    m_link.SetStopFd(StopFd());
    if (StopSignal())
        return StoppedFailure();

    auto pending = std::make_shared<PendingOpen>();
    std::thread([pending, device = m_device, baudRate] {
        ConfiguredPort port = SyncLink::OpenPort(device, baudRate);
        std::optional<PortHolder> holder;
        if (port.error.kind == PortErrorKind::Busy && !port.error.holder)
            holder = FindPortHolder(device);  // the open saw none: look again
        std::lock_guard lock(pending->mutex);
        if (pending->abandoned)
            return;  // nobody waits for it any more: the port is let go of here
        pending->port = std::move(port);
        pending->holder = std::move(holder);
        pending->done = true;
        pending->doneChanged.notify_all();
    }).detach();
    // The open has its own bound: the time-out is the module's, and the module has no part in it.
    const Clock::time_point openBy = Clock::now() + OPEN_LIMIT;
    std::unique_lock lock(pending->mutex);
    while (!pending->done && !StopSignal() && Clock::now() < openBy)
        pending->doneChanged.wait_until(lock, std::min(openBy, Clock::now() + kStopCheck));
    // An open under way when a stop came is let finish (briefly), so that the port it takes is
    // put back here and not left to the program's end.
    if (StopSignal())
        pending->doneChanged.wait_for(lock, std::chrono::milliseconds(500),
                                      [&] { return pending->done; });
    if (!pending->done) {
        pending->abandoned = true;
        if (StopSignal())
            return StoppedFailure();
        return Failure{EXIT_LINE_LOST, "cannot open " + named + ": the open did not end within " +
                                           Seconds(std::chrono::milliseconds(OPEN_LIMIT)) + " (" +
                                           OpenBlocker(m_device) + ")"};
    }
    const PortError f = m_link.Adopt(std::move(pending->port), baudRate);
    if (f.kind == PortErrorKind::None && StopSignal()) {
        m_link.Close();
        return StoppedFailure();
    }
    if (f.kind == PortErrorKind::None) {
        LimitTo(CommandLimit(m_timeout, baudRate));
        m_printer.Note(m_port, StrFormat("opened %s at %u baud", named.c_str(), baudRate));
        return std::nullopt;
    }
    return OpenFailure(f, named, m_device, pending->holder);
}

std::optional<Failure> Session::Open(const std::string& baud) {
    if (baud != "auto")
        return Open(static_cast<uint32_t>(std::stoul(baud)));
    if (auto f = Open(AUTO_BAUD_FIRST))
        return f;
    return FindRate();
}

std::optional<Failure> Session::FindRate() {
    std::vector<uint32_t> rates = {AUTO_BAUD_FIRST};
    for (const std::string& entry : BaudListEntries())
        if (const auto rate = static_cast<uint32_t>(std::stoul(entry)); rate != AUTO_BAUD_FIRST)
            rates.push_back(rate);
    std::string tried;
    for (const uint32_t rate : rates) {
        if (rate != m_link.Rate() && m_link.SetRate(rate))
            continue;  // a rate the port cannot make
        tried += (tried.empty() ? "" : ", ") + std::to_string(rate);
        auto reply = Transact(UserCountFrame());
        if (std::holds_alternative<Reply>(reply)) {
            m_printer.Note(m_port, StrFormat("--baud auto: the module answered at %u baud", rate),
                           Printer::NoteLevel::Normal);
            LimitTo(CommandLimit(m_timeout, rate));
            return std::nullopt;
        }
        const Failure& f = std::get<Failure>(reply);
        if (f.exitCode != EXIT_NO_ANSWER || Clock::now() >= m_overall)
            return f;
    }
    return Failure{EXIT_NO_ANSWER, "--baud auto: the module answered at none of the rates " +
                                       tried +
                                       StrFormat(" (within %s each)", Seconds(m_timeout).c_str())};
}

void Session::LimitTo(Clock::duration limit) {
    if (m_fixedLimit)
        limit = *m_fixedLimit;
    m_overallLimit = limit;
    m_overall = Clock::now() + limit;
}

Failure Session::OverallFailure(const std::string& waitingFor) const {
    const std::string left = m_leftState ? "; " + m_leftState() : std::string();
    return Failure{EXIT_NO_ANSWER,
                   "the command did not end within " + Seconds(m_overallLimit) +
                       (m_fixedLimit ? ", its --deadline (" : ", the longest it may take (") +
                       waitingFor + "): the module keeps the command going" + left};
}

// The state comes from m_stopState when one is set; otherwise from m_lastCode, which stays
// negative until Send has been given a command frame.
Failure Session::StoppedFailure() const {
    const int signal = StopSignal();
    std::string state;
    if (m_stopState)
        state = m_stopState();
    else if (m_lastCode < 0)
        state = "nothing was sent to the module";
    else
        state = StrFormat("the command 0x%02X was sent; its reply was not waited for",
                          static_cast<unsigned>(m_lastCode));
    return Failure{StopExitCode(signal), "stopped by " + SignalName(signal) + ": " + state};
}

// Sleeps to the earlier of until and the overall limit: a pause of 10 s with 4 s left sleeps 4 s
// and then fails. A stop signal during the sleep is reported ahead of the limit.
std::optional<Failure> Session::Pause(Clock::time_point until) {
    if (!SleepUnlessStopped(std::min(until, m_overall)))
        return StoppedFailure();
    if (until > m_overall)
        return OverallFailure("pausing");
    return std::nullopt;
}

Failure Session::LinkFailure(const PortError& error, const std::string& waitingFor) const {
    switch (error.kind) {
        case PortErrorKind::Stopped:
            return StoppedFailure();
        case PortErrorKind::Timeout:
            if (Clock::now() >= m_overall)
                return OverallFailure(waitingFor);
            return Failure{EXIT_NO_ANSWER,
                           "the module did not answer within " + Seconds(m_timeout) + " (" +
                               waitingFor + ")" +
                               (m_leftState ? "; " + m_leftState() : std::string())};
        case PortErrorKind::HungUp: {
            const std::string left = m_leftState ? "; " + m_leftState() : std::string();
            if (DeviceGone(m_device))
                return Failure{EXIT_LINE_LOST, "the adapter was unplugged (" + waitingFor +
                                                   "): " + m_device + " is gone" + left};
            return Failure{EXIT_LINE_LOST, "the line hung up (" + waitingFor +
                                               "): adapter unplugged or the other side closed" +
                                               left};
        }
        default:
            return Failure{EXIT_LINE_LOST,
                           "I/O error on the line (" + waitingFor + "): " + ErrnoText(error.err)};
    }
}

std::optional<Failure> Session::Send(const uint8_t* data, size_t length, bool discardInput) {
    // Bytes left over from an earlier exchange would otherwise be read as the start of the next
    // reply.
    if (discardInput)
        m_link.DiscardInput();
    // Length and start mark single out a command frame, whose second byte is its code; other data
    // leaves m_lastCode as it was.
    if (length == FRAME_SIZE && data[0] == FRAME_MARK)
        m_lastCode = data[1];
    m_printer.Trace(m_port, true, data, length);
    const PortError s = m_link.Write(data, length, Deadline());
    if (s)
        return LinkFailure(s, "sending");
    return std::nullopt;
}

Expected<Reply> Session::ReadReply(Clock::time_point deadline, const TrailerProgress& progress) {
    using Step = ReplyReader::Step;
    m_reader.Reset();
    // Until a reply's start mark is in: the deadline. Then: the time-out for each next byte,
    // within the overall limit.
    Clock::time_point limit = std::min(deadline, m_overall);
    Clock::duration idle = Clock::duration::max();
    // An open-ended reply (0x31) has no length: it ends only after a pause of the whole
    // time-out, since bytes that look like a whole packet may be the start of a longer one.
    for (;;) {
        uint8_t b = 0;
        const bool openEnded = m_reader.Count() >= FRAME_SIZE && !m_reader.Length();
        const PortError s = m_link.ReadByte(b, limit, idle);
        if (s.kind == PortErrorKind::Timeout && openEnded && Clock::now() < m_overall) {
            if (OpenEndedPacket().Whole())
                return TakeReply();
            const uint32_t count = m_reader.Count();
            m_printer.Trace(m_port, false, m_reader.Bytes(), count);
            return Failure{
                EXIT_NO_ANSWER,
                StrFormat("reply 0x%02X never formed a whole data packet (%u bytes "
                          "came, then nothing for %s): no feature data",
                          m_reader.Header().code, count - 8u, Seconds(m_timeout).c_str())};
        }
        if (s) {
            const uint32_t count = m_reader.Count();
            if (count < FRAME_SIZE)
                return LinkFailure(s, count == 0 ? "waiting for a reply" : "in a reply header");
            if (openEnded)
                return LinkFailure(s, "in an open-ended reply");
            const uint32_t trailer = static_cast<uint32_t>(*m_reader.Length() - FRAME_SIZE);
            return LinkFailure(s, StrFormat("in the data of reply 0x%02X, %u of %u bytes",
                                            m_reader.Header().code, count - 8u, trailer));
        }
        switch (m_reader.Feed(b)) {
            case Step::Start:
                // A reply has begun: from here each next byte is waited for up to the time-out.
                limit = m_overall;
                idle = m_timeout;
                break;
            case Step::Rejected:
                // No reply has begun after all: back to the wait for one.
                limit = std::min(deadline, m_overall);
                idle = Clock::duration::max();
                // Reading starts over from a start mark among the bytes taken.
                m_printer.Trace(m_port, false, m_reader.RejectedBytes(), m_reader.RejectedCount());
                m_printer.Note(m_port, "Error: format of returned data! (header dropped)");
                break;
            case Step::Header:
                if (m_reader.TooLong()) {
                    m_printer.Trace(m_port, false, m_reader.Bytes(), FRAME_SIZE);
                    return Failure{
                        EXIT_NO_ANSWER,
                        StrFormat("reply 0x%02X announces %zu bytes, more than a reply may "
                                  "carry (%zu)",
                                  m_reader.Header().code, *m_reader.Length() - FRAME_SIZE,
                                  MAX_REPLY_SIZE - FRAME_SIZE)};
                }
                // An open-ended reply that refuses (P3 other than 0) carries no packet here.
                if (m_reader.Complete() ||
                    (!m_reader.Length() && m_reader.Header().p3 != RESULT_OK))
                    return TakeReply();
                limit = m_overall;
                idle = m_timeout;
                break;
            case Step::Data:
            case Step::Complete:
                if (progress) {
                    const uint64_t done = m_reader.Count() - FRAME_SIZE;
                    const uint64_t total = *m_reader.Length() - FRAME_SIZE;
                    if ((done - 1) % 4096 == 0 || done == total)
                        progress(done, total);
                }
                if (m_reader.Complete())
                    return TakeReply();
                break;
            case Step::Overflow: {
                const uint32_t count = m_reader.Count();
                m_printer.Trace(m_port, false, m_reader.Bytes(), count);
                return Failure{EXIT_NO_ANSWER,
                               StrFormat("reply 0x%02X filled the %zu bytes a reply may carry "
                                         "without ending its data packet",
                                         m_reader.Header().code, MAX_REPLY_SIZE - FRAME_SIZE)};
            }
            default:
                break;
        }
    }
}

DataPacket Session::OpenEndedPacket() const {
    return ReadDataPacket(m_reader.Bytes() + FRAME_SIZE, m_reader.Count() - FRAME_SIZE);
}

// Serves complete, quiet and overflowing replies alike, so it goes by Count() and not by an
// announced length. The bytes are copied and traced before End() is called, and the trailer
// belongs to the reply, so the next Reset does not touch it.
Reply Session::TakeReply() {
    Reply reply;
    reply.header = m_reader.Header();
    reply.trailer.assign(m_reader.Bytes() + FRAME_SIZE, m_reader.Bytes() + m_reader.Count());
    m_printer.Trace(m_port, false, m_reader.Bytes(), m_reader.Count());
    m_reader.End();
    return reply;
}

Expected<Reply> Session::ReadReplyTo(uint8_t code, Clock::time_point deadline,
                                     const TrailerProgress& progress) {
    for (;;) {
        Expected<Reply> r = ReadReply(deadline, progress);
        if (std::holds_alternative<Failure>(r)) {
            auto& f = std::get<Failure>(r);
            if (f.exitCode == EXIT_NO_ANSWER)
                f.message = CommandWords(code) + ": " + f.message;
            return r;
        }
        if (std::get<Reply>(r).header.code == code)
            return r;
        m_printer.Note(m_port, StrFormat("reply 0x%02X skipped while waiting for 0x%02X",
                                         std::get<Reply>(r).header.code, code));
    }
}

// The reply awaited carries the command's own code, frame[1], the byte Send also keeps in
// m_lastCode. A failed send returns at once, with no reply waited for.
Expected<Reply> Session::Transact(const CommandFrame& frame, const TrailerProgress& progress) {
    if (auto f = Send(frame))
        return *f;
    return ReadReplyTo(frame[1], Deadline(), progress);
}

}  // namespace k4::ctl
