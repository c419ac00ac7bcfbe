#include "ctl/operations.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "ctl/deadline.h"
#include "download/bin_image.h"
#include "download/download_step.h"
#include "image/bmp_file.h"
#include "protocol/command_frames.h"
#include "protocol/enroll_step.h"
#include "protocol/reply_meaning.h"
#include "protocol/text.h"
#include "protocol/vocabulary.h"
#include "serial/system_port_map.h"

namespace k4::ctl {

namespace {

// Takes the reply out of an Expected<Reply>, or returns its failure from the caller.
#define K4_TAKE_REPLY(name, expr)                                    \
    auto name##Expected = (expr);                                    \
    if (auto* name##Failure = std::get_if<Failure>(&name##Expected)) \
        return *name##Failure;                                       \
    Reply& name = std::get<Reply>(name##Expected)

#define K4_SEND(session, frame)                   \
    if (auto sendFailure = (session).Send(frame)) \
    return *sendFailure

// The refusal of a reply whose meaning is not Ok.
Failure RefusedBy(const std::string& what, const Meaning& m) {
    return Refused(what, m.result, m.family == ResultFamily::Download);
}

Failure FileFailure(int exitCode, const std::string& what, const std::string& path,
                    const std::string& reason) {
    return Failure{exitCode, "cannot " + what + " " + path + ": " + reason};
}

}  // namespace

PortsResult ListPorts() {
    PortsResult r;
    for (const PortEntry& e : SystemPortMap().Ports())
        r.ports.push_back({e.comNumber, e.name, e.devicePath});
    return r;
}

Expected<Result> RunCount(Session& s) {
    K4_TAKE_REPLY(reply, s.Transact(UserCountFrame()));
    const Meaning m = MeaningOf(reply.header);
    if (!m.Ok())
        return RefusedBy("user count", m);
    return CountResult{m.value};
}

Expected<Result> RunInfo(Session& s) {
    InfoResult info;
    {
        K4_TAKE_REPLY(reply, s.Transact(UserCountFrame()));
        const Meaning m = MeaningOf(reply.header);
        if (!m.Ok())
            return RefusedBy("user count", m);
        info.detected = true;
        info.users = m.value;
    }
    K4_TAKE_REPLY(version, s.Transact(ReadVersionFrame()));
    const std::string text = PayloadText(version.Payload(), version.PayloadSize());
    info.version = GbkToUtf8(text);
    info.mode = EnrollModeName(EnrollModeOfVersionText(text));
    return info;
}

Expected<Result> RunEnroll(Session& s, const EnrollOptions& o) {
    int mode = o.mode;
    if (mode < 0) {
        K4_TAKE_REPLY(version, s.Transact(ReadVersionFrame()));
        mode = EnrollModeOfVersionText(PayloadText(version.Payload(), version.PayloadSize()));
        s.Out().Note(s.Port(),
                     StrFormat("enrollment mode %s, from the version text", EnrollModeName(mode)));
    }
    const Session::StopStateGuard stopState(s, [&] {
        return StrFormat("the enrollment of user %u was not finished: it is not stored", o.id);
    });
    K4_SEND(s, EnrollStartFrame(EnrollFirstCode(mode), o.id, o.role));
    unsigned captures = 0;
    s.Out().Prompt(s.Port(), "place", 1);
    for (;;) {
        K4_TAKE_REPLY(reply, s.ReadReply(s.Deadline()));
        const uint8_t code = reply.header.code;
        const EnrollStep step = NextEnrollStep(mode, code, reply.header.p3);
        switch (step.action) {
            case EnrollStep::Action::Other:
                s.Out().Note(s.Port(), StrFormat("reply 0x%02X skipped during enrollment", code));
                continue;
            case EnrollStep::Action::Failed:
                return RefusedBy(StrFormat("enrollment (reply 0x%02X)", code),
                                 MeaningOf(reply.header));
            case EnrollStep::Action::Done:
                return EnrollResult{o.id, o.role, EnrollModeName(mode), ++captures};
            case EnrollStep::Action::Send:
            case EnrollStep::Action::Wait:
                break;
        }
        ++captures;
        s.Out().Prompt(s.Port(), "lift", captures);
        if (step.action == EnrollStep::Action::Send)
            K4_SEND(s, EnrollStepFrame(step.code));
        s.Out().Prompt(s.Port(), "place", captures + 1);
    }
}

Expected<Result> RunDelete(Session& s, std::optional<unsigned> id) {
    const CommandFrame frame = id ? DeleteUserFrame(*id) : DeleteAllFrame();
    K4_TAKE_REPLY(reply, s.Transact(frame));
    if (const Meaning m = MeaningOf(reply.header); !m.Ok())
        return RefusedBy(id ? StrFormat("delete user %u", *id) : std::string("delete all users"),
                         m);
    return DeleteResult{!id, id.value_or(0)};
}

Expected<Result> RunMatch(Session& s, std::optional<unsigned> id) {
    MatchResult r;
    r.oneToOne = id.has_value();
    if (id) {
        s.Out().Prompt(s.Port(), "place", 1);
        K4_TAKE_REPLY(reply, s.Transact(MatchOneFrame(*id)));
        if (const Meaning m = MeaningOf(reply.header); !m.Ok()) {
            Failure f = RefusedBy(StrFormat("1:1 match with user %u", *id), m);
            f.message += ": fingerprints matched failed";
            return f;
        }
        r.id = *id;
    } else {
        s.Out().Prompt(s.Port(), "place", 1);
        K4_TAKE_REPLY(reply, s.Transact(MatchAnyFrame()));
        const Meaning m = MeaningOf(reply.header);
        if (!m.Ok()) {
            Failure f{EXIT_REFUSED, "1:N match: no user matches (fingerprints matched failed)"};
            f.resultCode = reply.header.p3;
            f.resultName = "NO_MATCH";
            return f;
        }
        r.id = m.value;
    }
    // A module may follow a hit with the user's role (reply 0x0A); it is not waited for long.
    const auto roleDeadline =
        Session::Clock::now() + std::min(s.Timeout(), std::chrono::milliseconds(300));
    auto role = s.ReadReply(roleDeadline);
    if (auto* reply = std::get_if<Reply>(&role);
        reply && reply->header.code == CMD_USER_ROLE && MeaningOf(reply->header).Ok())
        r.role = reply->header.p3;
    return r;
}

Expected<Result> RunFeatures(Session& s, std::optional<unsigned> id, const std::string& file) {
    FeaturesResult r;
    r.id = id;
    if (id) {
        K4_TAKE_REPLY(reply, s.Transact(ReadUserFeatureFrame(*id)));
        if (const Meaning m = MeaningOf(reply.header); !m.Ok())
            return RefusedBy(StrFormat("feature data of user %u", *id), m);
        // The reply has no length: whatever came, without the packet's marks and check byte
        // when it has them.
        const auto& t = reply.trailer;
        if (t.size() >= 3 && t.front() == FRAME_MARK && t.back() == FRAME_MARK)
            r.data.assign(t.begin() + 1, t.end() - 2);
        else
            r.data = t;
    } else {
        s.Out().Prompt(s.Port(), "place", 1);
        K4_TAKE_REPLY(reply, s.Transact(ReadFeatureFrame()));
        if (const Meaning m = MeaningOf(reply.header); !m.Ok())
            return RefusedBy("feature data", m);
        r.data.assign(reply.Payload(), reply.Payload() + reply.PayloadSize());
    }
    if (!file.empty()) {
        std::string reason;
        if (WriteFileReplacing(file, r.data.data(), r.data.size(), reason) !=
            FileWriteResult::Written)
            return FileFailure(EXIT_CANT_CREATE, "write", file, reason);
        r.file = file;
    }
    return r;
}

Expected<Result> RunImage(Session& s, const std::string& file) {
    s.Out().Prompt(s.Port(), "place", 1);
    const auto start = Session::Clock::now();
    auto progress = [&](uint64_t done, uint64_t total) {
        const double t = std::chrono::duration<double>(Session::Clock::now() - start).count();
        s.Out().ShowProgress(s.Port(), {done, total, t, done == total});
    };
    K4_TAKE_REPLY(reply, s.Transact(ReadImageFrame(), progress));
    const Meaning m = MeaningOf(reply.header);
    if (m.verdict == Verdict::TimedOut)
        return RefusedBy("image", m);  // "Time out !"
    if (!m.Ok()) {
        Failure f = RefusedBy("image", m);
        f.message += ": collect failed";
        return f;
    }
    ImageResult r;
    r.width = 4 * reply.header.p1;
    r.height = 4 * reply.header.p2;
    std::string reason;
    const FileWriteResult saved = SaveBmpFile(file, r.width, r.height, reply.Payload(), reason);
    if (saved == FileWriteResult::Damaged)  // written in place and stopped part-way
        reason += ". The file may hold only part of the image.";
    if (saved != FileWriteResult::Written)
        return FileFailure(EXIT_CANT_CREATE, "write", file, reason);
    r.file = file;
    r.fileBytes = BMP_PIXEL_OFFSET + static_cast<uint64_t>(r.width) * r.height;
    return r;
}

Expected<Result> RunDownload(Session& s, const DownloadOptions& o, Outcome& outcome) {
    std::vector<uint8_t> padded;
    uint32_t fileLength = 0;
    switch (LoadBinImage(o.file, padded, fileLength)) {
        case BinLoadResult::Loaded:
            break;
        case BinLoadResult::CannotOpen:
            return FileFailure(EXIT_NO_INPUT, "open bin file", o.file, ErrorText(errno));
        case BinLoadResult::TooLarge:
            return FileFailure(EXIT_NO_INPUT, "download", o.file,
                               StrFormat("longer than %llu bytes",
                                         static_cast<unsigned long long>(MAX_BIN_FILE_LENGTH)));
        case BinLoadResult::NoMemory:
            return FileFailure(EXIT_NO_INPUT, "load", o.file, "not enough memory");
        case BinLoadResult::ReadFailed:
            return FileFailure(EXIT_NO_INPUT, "read bin file", o.file, ErrorText(errno));
    }
    const auto paddedLength = static_cast<uint32_t>(padded.size());
    const uint32_t packets = paddedLength / BIN_PACKET_SIZE;
    const BinDigestBytes digest = BinDigest(padded.data(), padded.size());

    DownloadResult r;
    r.file = o.file;
    r.userFile = o.userFile;
    r.address = o.address;
    r.bytes = fileLength;
    r.packets = packets;

    const auto start = Session::Clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(Session::Clock::now() - start).count();
    };
    s.LimitTo(DownloadLimit(packets, s.Timeout(), s.Link().Rate()));
    int64_t highest = -1;  // highest packet served
    const char* what = o.userFile ? "user file" : "program";
    std::optional<Session::StopStateGuard> stopState;
    stopState.emplace(s, [&] {
        return StrFormat(
            "interrupted after %u of %u packets: the module's %s is incomplete, "
            "download again",
            static_cast<unsigned>(highest + 1), packets, what);
    });
    // How often each packet was asked for: a module that keeps asking for the same one is
    // given up on.
    std::vector<uint8_t> requests(packets, 0);
    K4_SEND(s, MakeDownloadFrame(paddedLength | (o.userFile ? USER_FILE_FLAG : 0)));
    bool addressSent = false;
    DownloadPacket packet{};
    uint64_t served = 0;
    s.Out().ShowProgress(s.Port(), {0, paddedLength, 0, false});
    for (;;) {
        K4_TAKE_REPLY(reply, s.ReadReplyTo(CMD_DOWNLOAD_START, s.Deadline()));
        const DownloadStep step =
            NextDownloadStep(reply.header, packets, o.userFile && !addressSent);
        if (step.refused)
            return RefusedBy(StrFormat("download, packet %u", reply.header.Value()),
                             MeaningOf(reply.header));
        if (step.sendAddress) {
            K4_SEND(s, MakeDownloadFrame(o.address));
            addressSent = true;
            continue;
        }
        if (step.packet && MakeDownloadPacket(padded, *step.packet, packet)) {
            const uint32_t n = *step.packet;
            if (++requests[n] > MAX_PACKET_REQUESTS)
                return Failure{EXIT_NO_ANSWER,
                               StrFormat("the module asked for packet %u of %u more than %u "
                                         "times: given up after %u of %u packets (the line "
                                         "garbles them, or the module is stuck); download again",
                                         n, packets, MAX_PACKET_REQUESTS,
                                         static_cast<unsigned>(highest + 1), packets)};
            if (static_cast<int64_t>(n) <= highest)
                outcome.resent = ++r.resent;
            highest = std::max<int64_t>(highest, n);
            s.Out().Trace(s.Port(), true, packet.data(), packet.size());
            const PortError st = s.Link().Write(packet.data(), packet.size(), s.Deadline());
            if (st)
                return s.LinkFailure(st, StrFormat("sending packet %u", n));
            served = std::min<uint64_t>(uint64_t{n + 1} * BIN_PACKET_SIZE, paddedLength);
            outcome.bytes = std::min<uint64_t>(served, fileLength);
            s.Out().ShowProgress(s.Port(), {served, paddedLength, elapsed(), false});
        }
        if (step.complete)
            break;
    }
    s.Out().ShowProgress(s.Port(), {paddedLength, paddedLength, elapsed(), true});
    outcome.bytes = fileLength;

    r.verify = "skipped";
    stopState.emplace(s, [&] {
        return StrFormat(
            "interrupted during the verify: all %u packets were sent but the "
            "module's copy is not verified; download again to be sure",
            packets);
    });
    if (o.verify) {
        K4_TAKE_REPLY(reply, s.Transact(VerifyDownloadFrame(packets, o.address >> 10)));
        if (!MeaningOf(reply.header).Ok()) {
            r.verify = "unsupported";  // the module does not verify: counted as success
        } else if (VerifyPayloadMatches(reply.Payload(),
                                        std::min<size_t>(reply.PayloadSize(), reply.header.Value()),
                                        digest)) {
            r.verify = "ok";
        } else {
            return Failure{EXIT_VERIFY_FAILED,
                           "verify failed: the module's digest differs from the file's "
                           "(Verify ERROR, download again)"};
        }
    }
    r.reset = "skipped";
    stopState.emplace(s, [&] {
        return StrFormat("interrupted during the reset: the %s is stored%s; reset the module", what,
                         r.verify == "ok" ? " and verified" : "");
    });
    if (o.reset) {
        K4_TAKE_REPLY(reply, s.Transact(ModuleResetFrame()));
        if (const Meaning m = MeaningOf(reply.header); !m.Ok())
            return RefusedBy("module reset after the download", m);
        r.reset = "ok";
    }
    return r;
}

Expected<Result> RunBaud(Session& s, uint32_t rate, bool forever) {
    const int code = BaudCodeOfRate(rate);
    const Session::Clock::time_point sent = Session::Clock::now();
    K4_TAKE_REPLY(reply, s.Transact(SetBaudFrame(code, forever)));
    if (const Meaning m = MeaningOf(reply.header); !m.Ok())
        return RefusedBy(StrFormat("baud rate %u", rate), m);
    // The link follows the code the module confirmed, which may differ from the one asked.
    const int confirmed = reply.header.p2;
    const uint32_t newRate = RateOfBaudCode(confirmed);
    if (newRate == 0)
        return Failure{EXIT_NO_ANSWER,
                       StrFormat("the module confirmed baud code %d, which has no rate; the "
                                 "link keeps %u baud",
                                 confirmed, s.Link().Rate())};
    // The module switches once its reply has left, in its own time: the link follows when the
    // window's would, BAUD_FOLLOW_DELAY after the command went out.
    const Session::StopStateGuard stopState(s, [&] {
        return StrFormat("interrupted during the baud change: the module may be at %u baud now",
                         newRate);
    });
    if (auto f = s.Pause(sent + std::chrono::milliseconds(BAUD_FOLLOW_DELAY)))
        return *f;
    if (const PortError e = s.Link().SetRate(newRate))
        return Failure{EXIT_LINE_LOST, StrFormat("cannot set the line to %u baud: %s", newRate,
                                                 ErrorText(e.err).c_str())};
    s.Out().Note(s.Port(), StrFormat("link now at %u baud; checking the module answers", newRate));
    K4_TAKE_REPLY(check, s.Transact(UserCountFrame()));
    (void)check;
    return BaudResult{newRate, confirmed, forever};
}

Expected<Result> RunEnrollConfig(Session& s, const EnrollConfigOptions& o) {
    int rows[6][3] = {};
    RowsFromSelections(o.selections, rows);
    EnrollConfigResult r;
    std::vector<int> refused;
    // Each row waits for its answer, and the rows go out no closer than the window sends them.
    Session::Clock::time_point next = Session::Clock::now();
    int sent = 0;
    const Session::StopStateGuard stopState(s, [&] {
        return StrFormat(
            "interrupted after %d of 6 enrollment parameters were sent: send them "
            "again",
            sent);
    });
    for (int i = 0; i < 6; ++i) {
        r.rows[i] = {rows[i][0], rows[i][1], rows[i][2]};
        if (auto f = s.Pause(next))
            return *f;
        next = Session::Clock::now() + std::chrono::milliseconds(ENROLL_STEP_DELAY);
        sent = i + 1;  // Transact sends it first
        K4_TAKE_REPLY(reply, s.Transact(EnrollParamFrame(rows[i])));
        if (!MeaningOf(reply.header).Ok())
            refused.push_back(i);
    }
    if (!refused.empty()) {
        std::string list;
        for (int i : refused) list += (list.empty() ? "" : ", ") + std::to_string(i);
        Failure f = Refused("enrollment parameters (row " + list + ")", RESULT_FAILED);
        f.message += ": 3F instruction not supported";
        return f;
    }
    return r;
}

Expected<Result> RunLed(Session& s, const LedOptions& o) {
    LedResult r;
    r.start = o.stop ? LED_ALL_OFF : LedColorCode(o.start);
    r.end = o.stop ? LED_ALL_OFF : LedColorCode(o.end);
    r.period = LedPeriodCode(o.period);
    K4_TAKE_REPLY(reply, s.Transact(LedFrame(r.start, r.end, r.period)));
    r.result = reply.header.p3;
    return r;
}

Expected<Result> RunCalibrate(Session& s) {
    K4_TAKE_REPLY(reply, s.Transact(CalibrateFrame()));
    if (const Meaning m = MeaningOf(reply.header); !m.Ok()) {
        Failure f = RefusedBy("calibration", m);
        f.message = StrFormat("calibration failed: error code %d (result 0x%02X)",
                              static_cast<int8_t>(reply.header.p3), reply.header.p3);
        return f;
    }
    return CalibrateResult{};
}

Expected<Result> RunSwitch(Session& s) {
    if (auto f = s.Send(SWITCH_PACKET.data(), SWITCH_PACKET.size()))
        return *f;
    // Nothing answers the switch packet; the pause lets the module take it before the port
    // closes.
    if (auto f = s.Pause(Session::Clock::now() + std::chrono::milliseconds(SWITCH_PAUSE)))
        return *f;
    return SwitchResult{};
}

}  // namespace k4::ctl
