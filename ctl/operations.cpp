/*
 * Carries out the module's commands on an open session, and the file and port work around them.
 * Most follow one path: send a frame, take the reply or return the transport failure, read its
 * meaning, then return a result or the module's refusal. Enrollment, download and the baud change
 * go through several exchanges, and register a text that says what state the module is in if the
 * user stops them midway. A download needs LoadDownloadFile first, since RunDownload works from
 * its padded image and digest.
 */
#include "ctl/operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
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
#include "serial/port_details.h"
#include "serial/system_port_map.h"

namespace k4::ctl {

namespace {

// Takes the reply out of an Expected<Reply>, or returns its failure from the caller.
#define K4_TAKE_REPLY(name, expr)                                    \
    auto name##Expected = (expr);                                    \
    if (auto* name##Failure = std::get_if<Failure>(&name##Expected)) \
        return *name##Failure;                                       \
    Reply& name = std::get<Reply>(name##Expected)

// Expands to an if that returns from the calling function, so an else written after it would
// belong to this hidden if.
#define K4_SEND(session, frame)                   \
    if (auto sendFailure = (session).Send(frame)) \
    return *sendFailure

// The refusal of a reply whose meaning is not Ok.
Failure RefusedBy(const std::string& what, const Meaning& m) {
    // The last argument tells Refused whether the result code comes from the download family of
    // codes.
    return Refused(what, m.result, m.family == ResultFamily::Download);
}

// Clears the session's left state when the command returns.
struct LeftStateScope {
    Session& s;
    // The callback may capture locals by reference, so declare the scope after them: it is then
    // destroyed first, and the state is cleared while they still exist.
    LeftStateScope(Session& session, std::function<std::string()> state) : s(session) {
        s.SetLeftState(std::move(state));
    }
    ~LeftStateScope() { s.SetLeftState({}); }
    // A copy would clear the state when it is destroyed, while the original scope is still in
    // force.
    LeftStateScope(const LeftStateScope&) = delete;
    LeftStateScope& operator=(const LeftStateScope&) = delete;
};

Failure FileFailure(int exitCode, const std::string& what, const std::string& path,
                    const std::string& reason) {
    return Failure{exitCode, "cannot " + what + " " + path + ": " + reason};
}

// "a FIFO", "a character device", ... for a file that is not a regular one.
const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Writes the bytes to stdout, whole; the reason when it cannot.
bool WriteStdout(const std::vector<uint8_t>& bytes, std::string& reason) {
    // Cleared so that an old error is not reported as the reason when fwrite falls short without
    // setting errno.
    errno = 0;
    const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // fwrite may only fill the buffer, so an error such as a full disk can first show at the
    // flush. Success therefore needs both.
    if (n == bytes.size() && std::fflush(stdout) == 0)
        return true;
    reason = errno ? ErrorText(errno) : "short write";
    return false;
}

}  // namespace

PortsResult ListPorts() {
    PortsResult r;
    for (const PortEntry& e : SystemPortMap().Ports()) {
        PortInfo info;
        info.com = e.comNumber;
        info.name = e.name;
        info.device = e.devicePath;
        // A link path marks a virtual port. No hardware details are read for it, so its USB and
        // link fields stay empty. Among the others, whatever is not USB is listed as "uart".
        if (!e.linkPath.empty()) {
            info.kind = "virtual";
        } else {
            const PortDetails d = ReadPortDetails(e.name);
            info.kind = d.kind == PortKind::Usb ? "usb" : "uart";
            info.usbId = UsbId(d);
            info.serial = d.serial;
            info.byId = d.byId;
            info.byPath = d.byPath;
        }
        r.ports.push_back(std::move(info));
    }
    return r;
}

// Checks the path in steps that each give a precise reason, then loads the file padded to whole
// packets. The checks on size and emptiness are made before the load and again after it, because
// the file can change in between. Every failure has the exit code EXIT_NO_INPUT.
Expected<BinFile> LoadDownloadFile(const std::string& path, bool allowEmpty) {
    auto fail = [&](const std::string& reason) {
        return Failure{EXIT_NO_INPUT, "cannot download " + path + ": " + reason};
    };
    auto tooLarge = [&](uint64_t length) {
        return fail(
            StrFormat("too large: %llu bytes; a download takes at most %u bytes (%u "
                      "packets of %u bytes with the padding)",
                      static_cast<unsigned long long>(length), MAX_UNAMBIGUOUS_FILE_LENGTH,
                      MAX_UNAMBIGUOUS_PACKETS, BIN_PACKET_SIZE));
    };
    // What kind of file it is, before it is opened: opening a FIFO may wait for a writer, and
    // opening a serial device changes its modem lines.
    struct stat st {};
    // stat follows symbolic links, so a link to a device is judged as the device.
    if (::stat(path.c_str(), &st) != 0)
        return fail(ErrorText(errno));
    if (!S_ISREG(st.st_mode))
        return fail(StrFormat("it is %s, not a file", FileKind(st.st_mode)));
    // Whether it may be read, with the system's reason when not.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // This open only tests access and is closed at once. Its flags keep it from blocking, or from
    // taking a controlling terminal, if the path has become something else since the stat.
    if (fd < 0)
        return fail(ErrorText(errno));
    ::close(fd);
    if (st.st_size == 0 && !allowEmpty)
        return fail("the file is empty (--allow-empty downloads it as one packet of 0xFF)");
    if (static_cast<uint64_t>(st.st_size) > MAX_UNAMBIGUOUS_FILE_LENGTH)
        return tooLarge(static_cast<uint64_t>(st.st_size));

    BinFile bin;
    int readError = 0;
    // Saves errno right after the failing read, before other calls can change it. If it is still 0
    // when the load reports ReadFailed, no read returned an error and the file ended early.
    auto reader = [&](int in, uint8_t* buffer, size_t length) {
        const ssize_t got = ::read(in, buffer, length);
        if (got < 0)
            readError = errno;
        return got;
    };
    switch (LoadBinImage(path, bin.padded, bin.fileLength, reader)) {
        case BinLoadResult::Loaded:
            break;
        case BinLoadResult::CannotOpen:
            return fail("it changed while it was opened");
        case BinLoadResult::TooLarge:
            // No exact length is used here, so the message names the smallest one above the
            // loader's limit.
            return tooLarge(MAX_BIN_FILE_LENGTH + 1);
        case BinLoadResult::NoMemory:
            return fail("not enough memory");
        case BinLoadResult::ReadFailed:
            return fail(readError ? ErrorText(readError) : "it became shorter while it was read");
    }
    // It may have grown since it was looked at.
    if (bin.fileLength > MAX_UNAMBIGUOUS_FILE_LENGTH)
        return tooLarge(bin.fileLength);
    if (bin.fileLength == 0 && !allowEmpty)
        return fail("the file is empty (--allow-empty downloads it as one packet of 0xFF)");
    // The digest covers the padding too, since the packets carry the padded image and the verify
    // compares the module's digest with this one.
    bin.digest = BinDigest(bin.padded.data(), bin.padded.size());
    return bin;
}

Expected<Result> RunCount(Session& s) {
    K4_TAKE_REPLY(reply, s.Transact(UserCountFrame()));
    const Meaning m = MeaningOf(reply.header);
    if (!m.Ok())
        return RefusedBy("user count", m);
    return CountResult{m.value};
}

// Needs two exchanges, and a failure in either gives no partial result. The user count goes first
// and also serves as proof that a module is there.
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
    // The enrollment mode is derived from the text as received; the UTF-8 conversion is only for
    // the version shown to the user.
    const std::string text = PayloadText(version.Payload(), version.PayloadSize());
    info.version = GbkToUtf8(text);
    info.mode = EnrollModeName(EnrollModeOfVersionText(text));
    return info;
}

// Sends the start frame, then lets the module's replies drive the loop: NextEnrollStep decides for
// each reply whether to skip it, fail, finish, send the next frame or just go on waiting. A
// negative mode means that it is taken from the module's version text.
Expected<Result> RunEnroll(Session& s, const EnrollOptions& o) {
    int mode = o.mode;
    if (mode < 0) {
        K4_TAKE_REPLY(version, s.Transact(ReadVersionFrame()));
        mode = EnrollModeOfVersionText(PayloadText(version.Payload(), version.PayloadSize()));
        s.Out().Note(s.Port(),
                     StrFormat("enrollment mode %s, from the version text", EnrollModeName(mode)));
    }
    // Set before the start frame goes out, so a stop at any later point is reported with this
    // text. Reading the version above needs none, as no enrollment has begun.
    const Session::StopStateGuard stopState(s, [&] {
        return StrFormat("the enrollment of user %u was not finished: it is not stored", o.id);
    });
    // Sent without waiting for an answer, because the loop below reads every reply of the
    // enrollment, the first included.
    K4_SEND(s, EnrollStartFrame(EnrollFirstCode(mode), o.id, o.role));
    unsigned captures = 0;
    s.Out().Prompt(s.Port(), "place", 1);
    for (;;) {
        K4_TAKE_REPLY(reply, s.ReadReply(s.Deadline()));
        const uint8_t code = reply.header.code;
        const EnrollStep step = NextEnrollStep(mode, code, reply.header.p3);
        switch (step.action) {
            // An unrelated reply is noted and does not count as a capture; the continue goes on to
            // the next reply.
            case EnrollStep::Action::Other:
                s.Out().Note(s.Port(), StrFormat("reply 0x%02X skipped during enrollment", code));
                continue;
            case EnrollStep::Action::Failed:
                return RefusedBy(StrFormat("enrollment (reply 0x%02X)", code),
                                 MeaningOf(reply.header));
            // The final reply stands for a capture too, so it is counted here. With two
            // intermediate replies before it, captures goes from 2 to 3.
            case EnrollStep::Action::Done:
                return EnrollResult{o.id, o.role, EnrollModeName(mode), ++captures};
            case EnrollStep::Action::Send:
            case EnrollStep::Action::Wait:
                break;
        }
        // Each accepted intermediate reply is one finished capture. After the first, the prompts
        // are "lift" 1 and "place" 2, with the next frame, if the step has one, sent between them.
        ++captures;
        s.Out().Prompt(s.Port(), "lift", captures);
        if (step.action == EnrollStep::Action::Send)
            K4_SEND(s, EnrollStepFrame(step.code));
        s.Out().Prompt(s.Port(), "place", captures + 1);
    }
}

// No id means delete all users, so a caller must not pass an empty id for a number it failed to
// read.
Expected<Result> RunDelete(Session& s, std::optional<unsigned> id) {
    const CommandFrame frame = id ? DeleteUserFrame(*id) : DeleteAllFrame();
    K4_TAKE_REPLY(reply, s.Transact(frame));
    if (const Meaning m = MeaningOf(reply.header); !m.Ok())
        return RefusedBy(id ? StrFormat("delete user %u", *id) : std::string("delete all users"),
                         m);
    // The first field says that all users were deleted; the 0 beside it then only fills the field.
    return DeleteResult{!id, id.value_or(0)};
}

// With an id the finger is compared with that user alone, without one against all. A hit gives a
// MatchResult, and each other verdict a failure with its own wording.
Expected<Result> RunMatch(Session& s, std::optional<unsigned> id) {
    MatchResult r;
    r.oneToOne = id.has_value();
    const std::string what = id ? StrFormat("1:1 match with user %u", *id) : "1:N match";
    s.Out().Prompt(s.Port(), "place", 1);
    K4_TAKE_REPLY(reply, s.Transact(id ? MatchOneFrame(*id) : MatchAnyFrame()));
    const Meaning m = MeaningOf(reply.header);
    switch (m.verdict) {
        case Verdict::Ok:
            break;
        case Verdict::TimedOut: {  // no finger: the module's time-out, not an answer
            // The refusal's codes are kept and its message rewritten, so the user reads that no
            // finger came rather than a general refusal.
            Failure f = RefusedBy(what, m);
            f.message = what + StrFormat(
                                   ": no finger on the sensor: the module timed out "
                                   "(result 0x%02X, %s)",
                                   m.result, f.resultName.c_str());
            return f;
        }
        // Gets exit status 1 instead of that of a refusal, so a script can tell a wrong finger
        // from a module that failed to do the match. The codes are set by hand because RefusedBy
        // is not used.
        case Verdict::NoMatch: {  // the answer a match may give: its own exit status
            Failure f{EXIT_NO_MATCH, id ? what +
                                              ": the finger is not this user's (fingerprints "
                                              "matched failed)"
                                        : what + ": no user matches (fingerprints matched failed)"};
            f.resultCode = m.result;
            f.resultName = "NO_MATCH";
            return f;
        }
        default: {
            Failure f = RefusedBy(what, m);
            f.message += ": fingerprints matched failed";
            return f;
        }
    }
    r.id = id ? *id : m.value;
    // A module may follow a hit with the user's role (reply 0x0A); it is not waited for long.
    const auto roleDeadline =
        Session::Clock::now() + std::min(s.Timeout(), std::chrono::milliseconds(300));
    // The match is already decided, so a time-out or any other failure here only leaves the role
    // empty. A reply of another kind is read and dropped.
    auto role = s.ReadReply(roleDeadline);
    if (auto* reply = std::get_if<Reply>(&role);
        reply && reply->header.code == CMD_USER_ROLE && MeaningOf(reply->header).Ok())
        r.role = reply->header.p3;
    return r;
}

// With an id it reads a stored user's data, otherwise that of a finger placed now. The two replies
// carry the data differently, but both paths fill r.data and share the empty check and the file
// step.
Expected<Result> RunFeatures(Session& s, std::optional<unsigned> id, const std::string& file) {
    FeaturesResult r;
    r.id = id;
    if (id) {
        K4_TAKE_REPLY(reply, s.Transact(ReadUserFeatureFrame(*id)));
        // The window waits for data after any result but 1; here any result but 0 is the
        // module's refusal, so that a refused reply never becomes a file of feature data.
        if (const Meaning m = MeaningOf(reply.header); !m.Ok() || m.result != RESULT_OK)
            return RefusedBy(StrFormat("feature data of user %u", *id), m);
        // The reply has no length: whatever came, without the packet's marks and check byte
        // when it has them.
        const auto& t = reply.trailer;
        // Drops the leading mark, and the check byte and mark at the end: of five bytes, the
        // second and third remain. Three bytes is the least for which the range is valid; it is
        // then empty and is reported below as no data.
        if (t.size() >= 3 && t.front() == FRAME_MARK && t.back() == FRAME_MARK)
            r.data.assign(t.begin() + 1, t.end() - 2);
        else
            r.data = t;
    } else {
        s.Out().Prompt(s.Port(), "place", 1);
        K4_TAKE_REPLY(reply, s.Transact(ReadFeatureFrame()));
        if (const Meaning m = MeaningOf(reply.header); !m.Ok())
            return RefusedBy("feature data", m);
        // Copied out because the reply ends with this block.
        r.data.assign(reply.Payload(), reply.Payload() + reply.PayloadSize());
    }
    if (r.data.empty())
        return Failure{EXIT_NO_ANSWER, "the module answered with no feature data"};
    // Without a file name nothing is written and the data is only returned in the result.
    if (!file.empty()) {
        std::string reason;
        if (WriteFileReplacing(file, r.data.data(), r.data.size(), reason) !=
            FileWriteResult::Written)
            return FileFailure(EXIT_CANT_CREATE, "write", file, reason);
        r.file = file;
    }
    return r;
}

// Reads one image with progress shown as it arrives, then writes it as a BMP file, or to standard
// output when the name is "-". Nothing is opened or written until the whole reply has been
// accepted.
Expected<Result> RunImage(Session& s, const std::string& file) {
    s.Out().Prompt(s.Port(), "place", 1);
    const LeftStateScope left(s, [&] { return "no image file was written (" + file + ")"; });
    const auto start = Session::Clock::now();
    // Transact is given this callback; the last field is true once all bytes are in, which marks
    // the end of the progress display.
    auto progress = [&](uint64_t done, uint64_t total) {
        const double t = std::chrono::duration<double>(Session::Clock::now() - start).count();
        s.Out().ShowProgress(s.Port(), {done, total, t, done == total});
    };
    K4_TAKE_REPLY(reply, s.Transact(ReadImageFrame(), progress));
    const Meaning m = MeaningOf(reply.header);
    // The time-out is returned before the general case so that it does not get the "collect
    // failed" ending.
    if (m.verdict == Verdict::TimedOut)
        return RefusedBy("image", m);  // "Time out !"
    if (!m.Ok()) {
        Failure f = RefusedBy("image", m);
        f.message += ": collect failed";
        return f;
    }
    ImageResult r;
    // The header gives each side in units of four pixels: a P1 of 40 means a width of 160.
    r.width = 4 * reply.header.p1;
    r.height = 4 * reply.header.p2;
    std::string reason;
    if (file == "-") {
        if (!WriteStdout(BmpFileBytes(r.width, r.height, reply.Payload()), reason))
            return Failure{EXIT_CANT_CREATE,
                           "cannot write the image to standard output: " + reason};
    } else {
        const FileWriteResult saved = SaveBmpFile(file, r.width, r.height, reply.Payload(), reason);
        // Only this outcome means that the target itself may have been partly overwritten, so the
        // user is warned about its content.
        if (saved == FileWriteResult::Damaged)  // written in place and stopped part-way
            reason += ". The file may hold only part of the image.";
        if (saved != FileWriteResult::Written)
            return FileFailure(EXIT_CANT_CREATE, "write", file, reason);
    }
    r.file = file;
    // One byte per pixel after the headers and palette: 160 by 160 adds 25,600 bytes. BMP rows are
    // padded to four bytes, which a width that is a multiple of 4 never needs.
    r.fileBytes = BMP_PIXEL_OFFSET + static_cast<uint64_t>(r.width) * r.height;
    return r;
}

// The module leads the transfer: it asks for packets by number, and the loop serves each request
// until the module reports completion. Then come the optional verify and the optional reset, in
// that order, so that a module whose copy failed the verify is not reset. The outcome is updated
// along the way and so holds the progress even when a failure is returned.
Expected<Result> RunDownload(Session& s, const DownloadOptions& o, Outcome& outcome) {
    const std::vector<uint8_t>& padded = o.bin->padded;
    const uint32_t fileLength = o.bin->fileLength;
    const BinDigestBytes& digest = o.bin->digest;
    const auto paddedLength = static_cast<uint32_t>(padded.size());
    const uint32_t packets = paddedLength / BIN_PACKET_SIZE;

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
    // The session's limit is fitted to the number of packets and the line rate, since a long
    // download takes more time than a command of a few replies.
    s.LimitTo(DownloadLimit(packets, s.Timeout(), s.Link().Rate()));
    // Signed and starting at -1, so that the first request for packet 0 does not count as a
    // resend.
    int64_t highest = -1;  // highest packet served
    std::vector<bool> wasServed(packets);
    // Completeness is judged by this count and not by the number of requests, which may repeat.
    // Requests for 0, 1, 1 and 2 give distinct 3 and one resend.
    uint32_t distinct = 0;  // packets served at least once
    const char* what = o.userFile ? "user file" : "program";
    // Held in an optional so that each phase can replace the text: emplace destroys the old guard
    // before it makes the next one.
    std::optional<Session::StopStateGuard> stopState;
    stopState.emplace(s, [&] {
        return StrFormat(
            "interrupted after %u of %u packets: the module's %s is incomplete, "
            "download again",
            distinct, packets, what);
    });
    // How often each packet was asked for: a module that keeps asking for the same one is
    // given up on.
    std::vector<uint8_t> requests(packets, 0);
    // The length and the user file flag are joined in one value, so the length has to stay clear
    // of the flag's bit.
    K4_SEND(s, MakeDownloadFrame(paddedLength | (o.userFile ? USER_FILE_FLAG : 0)));
    bool addressSent = false;
    // Reads distinct when it is called, so the text fits the moment at which the download ended.
    // It is declared after the variables it captures and is destroyed before them.
    const LeftStateScope left(s, [&] {
        if (distinct < packets)
            return StrFormat(
                "the module was left with %u of %u packets and no program: "
                "download again",
                distinct, packets);
        return std::string("the module has every packet, not verified: download again");
    });
    DownloadPacket packet{};
    uint64_t served = 0;
    s.Out().ShowProgress(s.Port(), {0, paddedLength, 0, false});
    for (;;) {
        K4_TAKE_REPLY(reply, s.ReadReplyTo(CMD_DOWNLOAD_START, s.Deadline()));
        // The last argument is true only for a user file whose address has not gone out yet, so
        // the address step is open once.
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
        // When no packet can be made for the number asked, nothing is sent and the loop goes on.
        if (step.packet && MakeDownloadPacket(padded, *step.packet, packet)) {
            const uint32_t n = *step.packet;
            // The count goes up before the test, so eight requests for one packet are served and
            // the ninth ends the download. That also keeps the 8-bit counter from wrapping.
            if (++requests[n] > MAX_PACKET_REQUESTS)
                return Failure{EXIT_NO_ANSWER,
                               StrFormat("the module asked for packet %u of %u more than %u "
                                         "times: given up after %u of %u packets (the line "
                                         "garbles them, or the module is stuck); download again",
                                         n, packets, MAX_PACKET_REQUESTS, distinct, packets)};
            if (static_cast<int64_t>(n) <= highest)
                outcome.resent = ++r.resent;
            if (!wasServed[n]) {
                wasServed[n] = true;
                ++distinct;
            }
            highest = std::max<int64_t>(highest, n);
            // The packet is written straight to the link and not through Send, so it is put in the
            // trace here.
            s.Out().Trace(s.Port(), true, packet.data(), packet.size());
            const PortError st = s.Link().Write(packet.data(), packet.size(), s.Deadline());
            if (st)
                return s.LinkFailure(st, StrFormat("sending packet %u", n));
            // The position follows the packet asked for, so it can move back on a resend. If
            // packets were 256 bytes and a 600-byte file were padded to 768, packet 2 would give
            // served 768 and outcome.bytes 600: padding is not counted as file data.
            served = std::min<uint64_t>(uint64_t{n + 1} * BIN_PACKET_SIZE, paddedLength);
            outcome.bytes = std::min<uint64_t>(served, fileLength);
            s.Out().ShowProgress(s.Port(), {served, paddedLength, elapsed(), false});
        }
        // Tested after the packet has been sent, so a step that brings both has its packet counted
        // first.
        if (step.complete) {
            // A module that ends before it has had every packet holds part of the program.
            if (distinct < packets)
                return Failure{EXIT_NO_ANSWER,
                               StrFormat("the module reported complete after %u of %u packets: "
                                         "its program is incomplete, download again",
                                         distinct, packets)};
            break;
        }
    }
    s.Out().ShowProgress(s.Port(), {paddedLength, paddedLength, elapsed(), true});
    outcome.bytes = fileLength;

    r.verify = "skipped";
    // From here a stop no longer means missing packets, so the text changes to say that only the
    // check is outstanding.
    stopState.emplace(s, [&] {
        return StrFormat(
            "interrupted during the verify: all %u packets were sent but the "
            "module's copy is not verified; download again to be sure",
            packets);
    });
    if (o.verify) {
        // The address is passed in units of 1024 bytes: 0x10000 becomes 64.
        K4_TAKE_REPLY(reply, s.Transact(VerifyDownloadFrame(packets, o.address >> 10)));
        if (const Meaning m = MeaningOf(reply.header); !m.Ok()) {
            // The module does not verify: a success by the window's rule, said plainly, or a
            // failure when asked for (and then no reset follows, as after a failed verify).
            r.verify = "unsupported";
            if (o.requireVerify)
                return Failure{EXIT_NOT_VERIFIED,
                               StrFormat("not verified: the module does not verify downloads "
                                         "(result 0x%02X) and --require-verify was given; no "
                                         "reset was sent",
                                         m.result)};
            s.Out().Warning(s.Port(), "not verified: the module does not verify downloads");
        } else if (VerifyPayloadMatches(reply.Payload(),
                                        std::min<size_t>(reply.PayloadSize(), reply.header.Value()),
                                        digest)) {
            r.verify = "ok";
        } else {
            // Returning here skips the reset below.
            return Failure{EXIT_VERIFY_FAILED,
                           "verify failed: the module's digest differs from the file's "
                           "(Verify ERROR, download again)"};
        }
    }
    r.reset = "skipped";
    // The text looks at r.verify when it is called and claims a verified copy only if the digests
    // agreed, not when the verify was skipped or unsupported.
    stopState.emplace(s, [&] {
        return StrFormat("interrupted during the reset: the %s is stored%s; reset the module", what,
                         r.verify == "ok" ? " and verified" : "");
    });
    if (o.reset) {
        K4_TAKE_REPLY(reply, s.Transact(ModuleResetFrame()));
        // A refused reset makes the whole command fail, although the data has been transferred by
        // then.
        if (const Meaning m = MeaningOf(reply.header); !m.Ok())
            return RefusedBy("module reset after the download", m);
        r.reset = "ok";
    }
    return r;
}

// Changes the module's rate first and the link's second, because the module's confirmation still
// arrives at the old rate. A last exchange at the new rate shows whether both ends agree.
Expected<Result> RunBaud(Session& s, uint32_t rate, bool forever) {
    const int code = BaudCodeOfRate(rate);
    // A rate the line cannot make is refused before the module is told, which would leave it
    // at a rate the link cannot follow.
    if (const PortError e = s.Link().CheckRate(rate))
        return Failure{EXIT_LINE_LOST,
                       StrFormat("cannot set the line to %u baud: %s; the module was not told and "
                                 "stays at %u baud",
                                 rate, ErrorText(e.err).c_str(), s.Link().Rate())};
    // Taken before the exchange, because the delay is counted from the command and not from its
    // answer.
    const Session::Clock::time_point sent = Session::Clock::now();
    K4_TAKE_REPLY(reply, s.Transact(SetBaudFrame(code, forever)));
    if (const Meaning m = MeaningOf(reply.header); !m.Ok())
        return RefusedBy(StrFormat("baud rate %u", rate), m);
    // The link follows the code the module confirmed, which may differ from the one asked.
    const int confirmed = reply.header.p2;
    const uint32_t newRate = RateOfBaudCode(confirmed);
    // A rate of 0 means that the code is unknown. The link is left alone, since there is no rate
    // to follow.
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
    // Waits until a fixed moment, so the time the answer took is already included: 30 ms used of a
    // 100 ms delay would leave 70 ms.
    if (auto f = s.Pause(sent + std::chrono::milliseconds(BAUD_FOLLOW_DELAY)))
        return *f;
    // Read before SetRate, as the hint below needs the rate that the link is about to leave.
    const uint32_t oldRate = s.Link().Rate();
    if (const PortError e = s.Link().SetRate(newRate))
        return Failure{EXIT_LINE_LOST, StrFormat("cannot set the line to %u baud: %s", newRate,
                                                 ErrorText(e.err).c_str())};
    s.Out().Note(s.Port(), StrFormat("link now at %u baud; checking the module answers", newRate));
    // Any answer will do here; the count and its meaning are not looked at.
    auto check = s.Transact(UserCountFrame());
    if (auto* f = std::get_if<Failure>(&check)) {
        // The hint is added only when nothing answered, the case in which the two ends may be at
        // different rates. Other failures keep their own message.
        if (f->exitCode == EXIT_NO_ANSWER)
            f->message += StrFormat(
                " after the change to %u baud; the module may still be at %u baud: give the "
                "rate it answers at with --baud (--baud %u or --baud %u)",
                newRate, oldRate, oldRate, newRate);
        return *f;
    }
    return BaudResult{newRate, confirmed, forever};
}

Expected<Result> RunEnrollConfig(Session& s, const EnrollConfigOptions& o) {
    int rows[6][3] = {};
    RowsFromSelections(o.selections, rows);
    EnrollConfigResult r;
    // Each row waits for its answer, and the rows go out no closer than the window sends them.
    // The first refusal ends it: the later rows are not sent.
    Session::Clock::time_point next = Session::Clock::now();
    // Starts as the present moment, so the first row goes out without a pause.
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
        // Set before the exchange, so the spacing runs from one send to the next. An answer slower
        // than the delay leaves nothing more to wait.
        next = Session::Clock::now() + std::chrono::milliseconds(ENROLL_STEP_DELAY);
        // Raised before the exchange so that a stop while waiting for the answer counts this row
        // as sent.
        sent = i + 1;  // Transact sends it first
        K4_TAKE_REPLY(reply, s.Transact(EnrollParamFrame(rows[i])));
        if (const Meaning m = MeaningOf(reply.header); !m.Ok()) {
            Failure f = RefusedBy(StrFormat("enrollment parameters, row %d of 6", i + 1), m);
            f.message += ": 3F instruction not supported";
            return f;
        }
    }
    return r;
}

// The names must be entries of the LED lists, except that start and end are ignored with stop. The
// period is always used.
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
        // The same byte is shown in two ways: signed as the error code and unsigned in hex, so
        // 0xFF reads as -1 (result 0xFF).
        f.message = StrFormat("calibration failed: error code %d (result 0x%02X)",
                              static_cast<int8_t>(reply.header.p3), reply.header.p3);
        return f;
    }
    return CalibrateResult{};
}

Expected<Result> RunSwitch(Session& s) {
    // Sent without waiting for a reply. The result therefore says only that the packet went out,
    // not that the module changed its command set.
    if (auto f = s.Send(SWITCH_PACKET.data(), SWITCH_PACKET.size()))
        return *f;
    // Nothing answers the switch packet; the pause lets the module take it before the port
    // closes.
    if (auto f = s.Pause(Session::Clock::now() + std::chrono::milliseconds(SWITCH_PAUSE)))
        return *f;
    return SwitchResult{};
}

}  // namespace k4::ctl
