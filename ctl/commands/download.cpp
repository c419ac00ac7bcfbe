#include "ctl/commands/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/errno_text.h"
#include "base/format.h"
#include "base/hex.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "ctl/deadline.h"
#include "ctl/report/sha256.h"
#include "download/download_step.h"
#include "protocol/command_frames.h"

namespace k4::ctl {

namespace {

struct DownloadResult {
    std::string file;
    bool userFile = false;
    uint32_t address = 0;
    uint64_t bytes = 0;    // file length
    uint32_t packets = 0;  // packets in the padded image
    uint32_t resent = 0;   // packets the module asked for again
    VerifyOutcome verify = VerifyOutcome::NotAsked;
    bool reset = false;
    std::optional<std::string> versionBefore;  // read with --expect-version
    std::optional<std::string> versionAfter;   // read with --expect-version, which it matches
    std::string expectedVersion;
    std::string checkWarning;  // a data packet's check byte differs from its payload's XOR
};

// The verify's word of old in the JSON: "ok", "unsupported", "skipped".
const char* VerifyWord(VerifyOutcome v) {
    return v == VerifyOutcome::Verified       ? "ok"
           : v == VerifyOutcome::NotSupported ? "unsupported"
                                              : "skipped";
}

std::string ResultText(const DownloadResult& r) {
    const std::string verify = r.verify == VerifyOutcome::Verified ? "verify ok"
                               : r.verify == VerifyOutcome::NotSupported
                                   ? "not verified (the module does not verify)"
                                   : "not verified (--no-verify)";
    std::string text = StrFormat(
        "downloaded %s (%s): %llu bytes, %u packets, %u re-sent, %s, "
        "reset %s\n",
        r.file.c_str(), r.userFile ? "user file" : "program",
        static_cast<unsigned long long>(r.bytes), r.packets, r.resent, verify.c_str(),
        r.reset ? "ok" : "skipped");
    if (r.versionBefore)
        text += "version before: " + *r.versionBefore + "\n";
    if (r.versionAfter)
        text += "version after: " + *r.versionAfter + " (matches " + r.expectedVersion + ")\n";
    if (!r.checkWarning.empty())
        text += "warning: " + r.checkWarning + "\n";
    return text;
}

nlohmann::json ResultJson(const DownloadResult& r) {
    nlohmann::json j{{"command", "download"},
                     {"file", r.file},
                     {"file_type", r.userFile ? "user" : "program"},
                     {"bytes", r.bytes},
                     {"packets", r.packets},
                     {"resent", r.resent},
                     {"verify", VerifyWord(r.verify)},
                     {"verify_outcome", VerifyOutcomeName(r.verify)},
                     {"verified", r.verify == VerifyOutcome::Verified},
                     {"reset", r.reset ? "ok" : "skipped"}};
    if (r.userFile)
        j["address"] = StrFormat("0x%08X", r.address);
    if (r.versionBefore)
        j["version_before"] = *r.versionBefore;
    if (r.versionAfter) {
        j["version_after"] = *r.versionAfter;
        j["expected_version"] = r.expectedVersion;
    }
    if (!r.checkWarning.empty())
        j["check_warning"] = r.checkWarning;
    return j;
}

// Whether an --addr text has hex digits after its 0x, and no more than 32 bits of them (the
// window's rule keeps the last eight digits and takes "0x" as 0).
bool AddressDigitsFit(const std::string& text) {
    if (text.size() < 3)
        return false;
    const size_t first = text.find_first_not_of('0', 2);
    return first == std::string::npos || text.size() - first <= 8;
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
    // Callers have already ruled out a regular file, so this covers whatever kind the tests above
    // do not name.
    return "not a regular file";
}

// Serves the packets the module asks for until it reports the transfer complete. distinct
// counts the packets served at least once; start is when the download began.
std::optional<Failure> ServePackets(Session& s, const DownloadOptions& o, DownloadResult& r,
                                    Outcome& outcome, uint32_t& distinct,
                                    Session::Clock::time_point start) {
    const std::vector<uint8_t>& padded = o.bin->padded;
    const uint32_t fileLength = o.bin->fileLength;
    const auto paddedLength = static_cast<uint32_t>(padded.size());
    const uint32_t packets = r.packets;
    auto elapsed = [&] {
        return std::chrono::duration<double>(Session::Clock::now() - start).count();
    };
    int64_t highest = -1;  // highest packet served
    std::vector<bool> wasServed(packets);
    // How often each packet was asked for: a module that keeps asking for the same one is
    // given up on.
    std::vector<uint8_t> requests(packets, 0);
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
        if (!step.packet && !step.complete)
            return Failure{EXIT_NO_ANSWER,
                           StrFormat("the module asked for packet %u, beyond the file's %u "
                                     "packets: given up after %u of %u packets; download again",
                                     reply.header.Value(), packets, distinct, packets)};
        if (step.packet && MakeDownloadPacket(padded, *step.packet, packet)) {
            const uint32_t n = *step.packet;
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
            s.Out().Trace(s.Port(), true, packet.data(), packet.size());
            const PortError st = s.Link().Write(packet.data(), packet.size(), s.Deadline());
            if (st)
                return s.LinkFailure(st, StrFormat("sending packet %u", n));
            served = std::min<uint64_t>(uint64_t{n + 1} * BIN_PACKET_SIZE, paddedLength);
            outcome.bytes = std::min<uint64_t>(served, fileLength);
            s.Out().ShowProgress(s.Port(), {served, paddedLength, elapsed(), false});
        }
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
    return std::nullopt;
}

// Asks the module for the digest of its copy and compares it with the file's.
std::optional<Failure> Verify(Session& s, const DownloadOptions& o, DownloadResult& r,
                              Outcome& outcome) {
    K4_TAKE_REPLY(reply, s.Transact(VerifyDownloadFrame(r.packets, o.address >> 10)));
    if (const Meaning m = MeaningOf(reply.header); !m.Ok()) {
        // The module does not verify: a success by the window's rule, said plainly, or a
        // failure when asked for (and then no reset follows, as after a failed verify).
        outcome.verify = r.verify = VerifyOutcome::NotSupported;
        if (o.requireVerify)
            return Failure{EXIT_NOT_VERIFIED,
                           StrFormat("not verified: the module does not verify downloads "
                                     "(result 0x%02X) and --require-verify was given; no "
                                     "reset was sent",
                                     m.result)};
        s.Out().Warning(s.Port(), "not verified: the module does not verify downloads");
        return std::nullopt;
    }
    auto packet = PacketOf(s, reply, "verify", r.checkWarning);
    outcome.checkWarning = r.checkWarning;
    if (auto* f = std::get_if<Failure>(&packet))
        return *f;
    const DataPacket& p = std::get<DataPacket>(packet);
    if (!VerifyPayloadMatches(p.payload, std::min<size_t>(p.payloadSize, reply.header.Value()),
                              o.bin->digest)) {
        outcome.verify = r.verify = VerifyOutcome::Failed;
        return Failure{EXIT_VERIFY_FAILED,
                       "verify failed: the module's digest differs from the file's "
                       "(Verify ERROR, download again)"};
    }
    outcome.verify = r.verify = VerifyOutcome::Verified;
    return std::nullopt;
}

class DownloadCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        auto* cmd = app.add_subcommand(
            "download",
            "Download a program or user file, verify it and reset the module (many ports)");
        cmd->add_option("FILE", m_options.file, "The bin file")->required();
        cmd->add_option("--type", m_type, "program or user (default program)")
            ->check(CLI::IsMember({"program", "user"}));
        cmd->add_option("--addr", m_address,
                        "Load address of a user file, 0x followed by hex digits");
        auto* noVerify =
            cmd->add_flag("--no-verify", m_noVerify, "Do not ask the module to verify");
        cmd->add_flag("--require-verify", m_requireVerify,
                      "Fail (exit 80) when the module does not verify downloads; by default that "
                      "is a success, reported as not verified")
            ->excludes(noVerify);
        cmd->add_flag("--allow-empty", m_allowEmpty,
                      "Download an empty file (as one packet of 0xFF); refused otherwise");
        cmd->add_flag("--no-reset", m_noReset, "Do not reset the module afterwards");
        AddExpectVersionOption(*cmd, m_options.expectVersion);
        return cmd;
    }
    std::optional<Failure> CheckOptions() override {
        m_options.userFile = m_type == "user";
        m_options.verify = !m_noVerify;
        m_options.requireVerify = m_requireVerify;
        m_options.reset = !m_noReset;
        if (!AddressDigitsFit(m_address) || !ParseDownloadAddress(m_address, m_options.address))
            return Failure{EXIT_USAGE,
                           "--addr: Please input address like format:0xABcd1234... (0x and one "
                           "to eight hex digits, 32 bits; not " +
                               m_address + ")"};
        return std::nullopt;
    }
    bool ManyPorts() const override { return true; }
    // The file is read once, after the ports are known.
    std::optional<Failure> Prepare() override {
        auto loaded = LoadDownloadFile(m_options.file, m_allowEmpty);
        if (auto* f = std::get_if<Failure>(&loaded))
            return *f;
        m_bin = std::move(std::get<BinFile>(loaded));
        m_options.bin = &m_bin;
        return std::nullopt;
    }
    Expected<Result> Run(Session& s, Outcome& outcome) const override {
        return RunDownload(s, m_options, outcome);
    }

  private:
    DownloadOptions m_options;
    BinFile m_bin;
    std::string m_type = "program";
    std::string m_address = "0x00000000";
    bool m_noVerify = false, m_noReset = false, m_requireVerify = false, m_allowEmpty = false;
};

}  // namespace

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
    if (::stat(path.c_str(), &st) != 0)
        return fail(ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        return fail(StrFormat("it is %s, not a file", FileKind(st.st_mode)));
    // Whether it may be read, with the system's reason when not.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(ErrnoText(errno));
    ::close(fd);
    if (st.st_size == 0 && !allowEmpty)
        return fail("the file is empty (--allow-empty downloads it as one packet of 0xFF)");
    if (static_cast<uint64_t>(st.st_size) > MAX_UNAMBIGUOUS_FILE_LENGTH)
        return tooLarge(static_cast<uint64_t>(st.st_size));

    BinFile bin;
    int readError = 0;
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
            return tooLarge(MAX_BIN_FILE_LENGTH + 1);
        case BinLoadResult::NoMemory:
            return fail("not enough memory");
        case BinLoadResult::ReadFailed:
            return fail(readError ? ErrnoText(readError) : "it became shorter while it was read");
    }
    // It may have grown since it was looked at.
    if (bin.fileLength > MAX_UNAMBIGUOUS_FILE_LENGTH)
        return tooLarge(bin.fileLength);
    if (bin.fileLength == 0 && !allowEmpty)
        return fail("the file is empty (--allow-empty downloads it as one packet of 0xFF)");
    bin.digest = BinDigest(bin.padded.data(), bin.padded.size());
    bin.sha256 = Sha256Hex(bin.padded.data(), bin.fileLength);
    return bin;
}

Expected<Result> RunDownload(Session& s, const DownloadOptions& o, Outcome& outcome) {
    const auto paddedLength = static_cast<uint32_t>(o.bin->padded.size());
    const uint32_t packets = paddedLength / BIN_PACKET_SIZE;

    std::string digest = HexBytes(o.bin->digest);
    std::erase(digest, ' ');
    outcome.file = InputFile{o.file, o.bin->fileLength, o.bin->sha256, digest};
    DownloadResult r;
    r.file = o.file;
    r.userFile = o.userFile;
    r.address = o.address;
    r.bytes = o.bin->fileLength;
    r.packets = packets;

    const auto start = Session::Clock::now();
    s.LimitTo(DownloadLimit(packets, s.Timeout(), s.Link().Rate()));
    if (!o.expectVersion.empty()) {
        auto before = ReadVersion(s, "version before the download");
        if (auto* f = std::get_if<Failure>(&before))
            return *f;
        r.versionBefore = outcome.versionBefore = std::get<VersionText>(before).text;
    }
    uint32_t distinct = 0;  // packets served at least once
    const char* what = o.userFile ? "user file" : "program";
    std::optional<Session::StopStateGuard> stopState;
    stopState.emplace(s, [&] {
        return StrFormat(
            "interrupted after %u of %u packets: the module's %s is incomplete, "
            "download again",
            distinct, packets, what);
    });
    K4_SEND(s, MakeDownloadFrame(paddedLength | (o.userFile ? USER_FILE_FLAG : 0)));
    const LeftStateScope left(s, [&] {
        if (distinct < packets)
            return StrFormat("after %u of %u packets: the module has %s, download again", distinct,
                             packets, o.userFile ? "part of the user file" : "no program");
        return std::string("the module has every packet, not verified: download again");
    });
    if (auto f = ServePackets(s, o, r, outcome, distinct, start))
        return *f;

    outcome.verify = r.verify = VerifyOutcome::NotAsked;
    stopState.emplace(s, [&] {
        return StrFormat(
            "interrupted during the verify: all %u packets were sent but the "
            "module's copy is not verified; download again to be sure",
            packets);
    });
    if (o.verify) {
        if (auto f = Verify(s, o, r, outcome))
            return *f;
    }
    stopState.emplace(s, [&] {
        return StrFormat("interrupted during the reset: the %s is stored%s; reset the module", what,
                         r.verify == VerifyOutcome::Verified ? " and verified" : "");
    });
    if (o.reset) {
        K4_TAKE_REPLY(reply, s.Transact(ModuleResetFrame()));
        if (const Meaning m = MeaningOf(reply.header); !m.Ok())
            return RefusedBy("module reset after the download", m);
        r.reset = true;
    }
    if (!o.expectVersion.empty()) {
        auto after =
            ReadVersion(s, o.reset ? "version after the reset" : "version after the verify");
        if (auto* f = std::get_if<Failure>(&after))
            return *f;
        r.versionAfter = outcome.versionAfter = std::get<VersionText>(after).text;
        r.expectedVersion = o.expectVersion;
        if (auto f = CheckExpectedVersion(o.expectVersion, *r.versionAfter, r.versionBefore))
            return *f;
    }
    return r;
}

std::unique_ptr<Command> MakeDownloadCommand() {
    return std::make_unique<DownloadCommand>();
}

}  // namespace k4::ctl
