#include "ctl/session.h"

#include <cerrno>
#include <cstring>

#include "protocol/reply_meaning.h"
#include "protocol/text.h"
#include "serial/port_error.h"
#include "serial/port_lock.h"
#include "serial/system_port_map.h"

namespace k4::ctl {

namespace {

// "COM<n>" with n from 1 to 9999, or 0.
unsigned ComNumber(const std::string& port) {
    if (port.size() < 4 || port.size() > 7 || port.compare(0, 3, "COM") != 0 || port[3] == '0')
        return 0;
    unsigned n = 0;
    for (size_t i = 3; i < port.size(); ++i) {
        if (port[i] < '0' || port[i] > '9')
            return 0;
        n = n * 10 + static_cast<unsigned>(port[i] - '0');
    }
    return n;
}

std::string Seconds(std::chrono::milliseconds ms) {
    return StrFormat("%g s", static_cast<double>(ms.count()) / 1000.0);
}

}  // namespace

std::string ErrorText(int err) {
    char buffer[256];
    return strerror_r(err, buffer, sizeof buffer);
}

Failure Refused(const std::string& what, uint8_t code, bool downloadFamily) {
    const ResultFamily family = downloadFamily ? ResultFamily::Download : ResultFamily::Command;
    Failure f;
    f.exitCode = EXIT_REFUSED;
    f.resultCode = code;
    f.resultName = ResultName(code, family);
    if (f.resultName.empty())
        f.resultName = StrFormat("0x%02X", code);
    const std::string named = f.resultName.rfind("RESULT_", 0) == 0 ? ", " + f.resultName : "";
    f.message = StrFormat("%s: the module refused: %s (result 0x%02X%s)", what.c_str(),
                          ResultMeaning(code, family), code, named.c_str());
    return f;
}

Session::Session(Printer& printer, std::string port, std::chrono::milliseconds timeout)
    : m_printer(printer), m_port(std::move(port)), m_timeout(timeout) {}

std::optional<Failure> Session::Open(uint32_t baudRate) {
    if (const unsigned com = ComNumber(m_port)) {
        const SystemPortMap map;
        m_device = map.DevicePath(com);
        if (m_device.empty())
            return Failure{EXIT_PORT_MISSING,
                           "no such port " + m_port + " (see 'k4ctl ports')" +
                               (map.Notice().empty() ? "" : "; " + map.Notice())};
    } else if (m_port.rfind("/dev/", 0) == 0) {
        m_device = m_port;
    } else {
        return Failure{EXIT_USAGE, "'" + m_port + "' is neither COM<n> nor a /dev path"};
    }
    const PortError f = m_link.Open(m_device, baudRate);
    const std::string named = m_device == m_port ? m_port : m_port + " (" + m_device + ")";
    switch (f.kind) {
        case PortErrorKind::None:
            m_printer.Note(m_port, StrFormat("opened %s at %u baud", named.c_str(), baudRate));
            return std::nullopt;
        case PortErrorKind::Missing:
            return Failure{EXIT_PORT_MISSING, "cannot open " + named + ": no such device"};
        case PortErrorKind::Busy: {
            if (f.notALock)
                return Failure{EXIT_PORT_BUSY,
                               "cannot open " + named + ": " + NotALockText(*f.notALock)};
            // The open names the holder when it saw one; otherwise look again.
            if (const auto h = f.holder ? f.holder : FindPortHolder(m_device))
                return Failure{EXIT_PORT_BUSY,
                               "cannot open " + named + ": busy, held by " +
                                   StrFormat("%s (pid %ld)", h->program.c_str(), h->pid)};
            return Failure{EXIT_PORT_BUSY, "cannot open " + named +
                                               ": busy, in use by a program this account " +
                                               "cannot see"};
        }
        case PortErrorKind::NoPermission:
            return Failure{EXIT_NO_PERMISSION, "cannot open " + named + ": permission denied (" +
                                                   ErrorText(f.err) + ")"};
        case PortErrorKind::Config:
            return Failure{EXIT_LINE_LOST, "cannot configure " + named + ": " + f.step +
                                               " failed (" + ErrorText(f.err) + ")"};
        default:
            break;
    }
    return Failure{EXIT_LINE_LOST, "cannot open " + named + ": " + ErrorText(f.err)};
}

Failure Session::LinkFailure(const PortError& error, const std::string& waitingFor) const {
    switch (error.kind) {
        case PortErrorKind::Timeout:
            return Failure{EXIT_NO_ANSWER, "the module did not answer within " +
                                               Seconds(m_timeout) + " (" + waitingFor + ")"};
        case PortErrorKind::HungUp:
            return Failure{EXIT_LINE_LOST, "the line hung up (" + waitingFor +
                                               "): adapter unplugged or the other side closed"};
        default:
            return Failure{EXIT_LINE_LOST,
                           "I/O error on the line (" + waitingFor + "): " + ErrorText(error.err)};
    }
}

std::optional<Failure> Session::Send(const uint8_t* data, size_t length, bool discardInput) {
    if (discardInput)
        m_link.DiscardInput();
    m_printer.Trace(m_port, true, data, length);
    const PortError s = m_link.Write(data, length, Deadline());
    if (s)
        return LinkFailure(s, "sending");
    return std::nullopt;
}

Expected<Reply> Session::ReadReply(Clock::time_point deadline, const TrailerProgress& progress,
                                   std::chrono::milliseconds quietGap) {
    using Step = ReplyReader::Step;
    m_reader.Reset();
    for (;;) {
        uint8_t b = 0;
        const bool openEnded = m_reader.Count() >= FRAME_SIZE && !m_reader.Length();
        // An open-ended reply (0x31) takes every byte until the line has been quiet a while.
        const auto wait = openEnded ? std::min(deadline, Clock::now() + quietGap) : deadline;
        const PortError s = m_link.ReadByte(b, wait);
        if (s.kind == PortErrorKind::Timeout && openEnded)
            return TakeReply();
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
            case Step::Rejected:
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
                if (m_reader.Complete())
                    return TakeReply();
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
            case Step::Overflow:
                return TakeReply();  // an open-ended reply as long as the buffer
            default:
                break;
        }
    }
}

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
                f.message += StrFormat(", waiting for the reply to 0x%02X", code);
            return r;
        }
        if (std::get<Reply>(r).header.code == code)
            return r;
        m_printer.Note(m_port, StrFormat("reply 0x%02X skipped while waiting for 0x%02X",
                                         std::get<Reply>(r).header.code, code));
    }
}

Expected<Reply> Session::Transact(const CommandFrame& frame, const TrailerProgress& progress) {
    if (auto f = Send(frame))
        return *f;
    return ReadReplyTo(frame[1], Deadline(), progress);
}

}  // namespace k4::ctl
