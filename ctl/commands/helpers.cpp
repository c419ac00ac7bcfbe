#include "ctl/commands/helpers.h"

#include <CLI/CLI.hpp>

#include "base/format.h"
#include "base/glob.h"
#include "protocol/command_frames.h"
#include "protocol/text.h"

namespace k4::ctl {

Failure RefusedBy(const std::string& what, const Meaning& m) {
    return Refused(what, m.result, m.family == ResultFamily::Download);
}

Failure FileFailure(int exitCode, const std::string& what, const std::string& path,
                    const std::string& reason) {
    return Failure{exitCode, "cannot " + what + " " + path + ": " + reason};
}

Expected<DataPacket> PacketOf(Session& s, const Reply& reply, const std::string& what,
                              std::string& checkWarning) {
    const DataPacket p = ReadDataPacket(reply.trailer.data(), reply.trailer.size());
    if (!p.Whole())
        return Failure{
            EXIT_NO_ANSWER,
            StrFormat("%s: reply 0x%02X against the protocol: ", what.c_str(), reply.header.code) +
                DataPacketFaultText(p, reply.trailer.data(), reply.trailer.size())};
    checkWarning = CheckByteWarning(p);
    if (!checkWarning.empty())
        s.Out().Warning(s.Port(), what + ": " + checkWarning);
    return p;
}

Expected<VersionText> ReadVersion(Session& s, const std::string& what) {
    K4_TAKE_REPLY(reply, s.Transact(ReadVersionFrame()));
    if (reply.header.p3 != RESULT_OK)
        return Refused(what, reply.header.p3);
    VersionText v;
    auto packet = PacketOf(s, reply, what, v.checkWarning);
    if (auto* f = std::get_if<Failure>(&packet))
        return *f;
    const DataPacket& p = std::get<DataPacket>(packet);
    v.raw = PayloadText(p.payload, p.payloadSize);
    v.text = GbkToUtf8(v.raw);
    return v;
}

Expected<unsigned> ReadUserCount(Session& s) {
    // A failed exchange returns from inside the macro; below it a reply has arrived.
    K4_TAKE_REPLY(reply, s.Transact(UserCountFrame()));
    const Meaning m = MeaningOf(reply.header);
    if (!m.Ok())
        return RefusedBy("user count", m);
    return m.value;
}

CLI::Option* AddExpectVersionOption(CLI::App& command, std::string& pattern) {
    return command
        .add_option("--expect-version", pattern,
                    "Fail (exit 81) unless the version text matches PATTERN, a shell "
                    "glob ('K4 V2.*')")
        ->type_name("PATTERN");
}

std::optional<Failure> CheckExpectedVersion(const std::string& pattern, const std::string& text,
                                            const std::optional<std::string>& before) {
    if (GlobMatch(pattern, text))
        return std::nullopt;
    std::string message =
        "wrong version: the module's version text is '" + text + "', expected '" + pattern + "'";
    if (before)
        message += " (before the download: '" + *before + "')";
    return Failure{EXIT_WRONG_VERSION, message};
}

// id stays empty when the option is not given; 0 is refused, so it cannot stand for that.
CLI::Option* AddUserIdOption(CLI::App& command, std::optional<unsigned>& id,
                             const std::string& text) {
    return command.add_option("--id", id, text)->check(CLI::Range(1u, 65535u));
}

}  // namespace k4::ctl
