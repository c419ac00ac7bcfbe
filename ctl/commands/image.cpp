#include "ctl/commands/image.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/errno_text.h"
#include "base/format.h"
#include "ctl/command.h"
#include "ctl/commands/helpers.h"
#include "ctl/print/output_file.h"
#include "image/bmp_file.h"
#include "protocol/command_frames.h"

namespace k4::ctl {

namespace {

struct ImageResult {
    int width = 0;
    int height = 0;
    std::string file;
    uint64_t fileBytes = 0;
    std::string checkWarning;  // the data packet's check byte differs from its payload's XOR
};

std::string ResultText(const ImageResult& r) {
    const std::string where = r.file == "-" ? "written to standard output" : "saved to " + r.file;
    return StrFormat("image %d x %d %s (%llu bytes)\n", r.width, r.height, where.c_str(),
                     static_cast<unsigned long long>(r.fileBytes)) +
           (r.checkWarning.empty() ? "" : "warning: " + r.checkWarning + "\n");
}

nlohmann::json ResultJson(const ImageResult& r) {
    nlohmann::json j{{"command", "image"},
                     {"width", r.width},
                     {"height", r.height},
                     {"file", r.file},
                     {"file_bytes", r.fileBytes}};
    if (!r.checkWarning.empty())
        j["check_warning"] = r.checkWarning;
    return j;
}

// Writes the bytes to stdout, whole; the reason when it cannot.
bool WriteStdout(const std::vector<uint8_t>& bytes, std::string& reason) {
    // fwrite may fall short without setting errno; cleared first, a leftover value cannot be taken
    // for the reason.
    errno = 0;
    const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // fwrite may only fill the buffer, so it is the flush that brings out an error such as a full
    // disk.
    if (n == bytes.size() && std::fflush(stdout) == 0)
        return true;
    reason = errno ? ErrnoText(errno) : "short write";
    return false;
}

class ImageCommand : public PortCommand {
  public:
    CLI::App* Add(CLI::App& app) override {
        auto* cmd = app.add_subcommand("image", "Capture the sensor image into a BMP file");
        cmd->add_option("-o,--output", m_file, "The BMP file; - for stdout")->required();
        return cmd;
    }
    void SetUpPrinter(PrinterOptions& options) const override {
        if (m_file == "-")
            options.out = stderr;  // stdout carries the picture
    }
    std::optional<Failure> CheckOptions() override {
        if (m_file == "-" && isatty(STDOUT_FILENO))
            return Failure{EXIT_USAGE,
                           "image -o -: stdout is a terminal; send it to a file or a program"};
        return std::nullopt;
    }
    // Before the finger is asked for.
    std::optional<Failure> Prepare() override { return CheckOutputFile(m_file); }
    Expected<Result> Run(Session& s, Outcome&) const override { return RunImage(s, m_file); }

  private:
    std::string m_file;
};

}  // namespace

Expected<Result> RunImage(Session& s, const std::string& file) {
    s.Out().Prompt(s.Port(), "place", 1);
    const LeftStateScope left(s, [&] { return "no image file was written (" + file + ")"; });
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
    if (r.width == 0 || r.height == 0)
        return Failure{EXIT_NO_ANSWER,
                       StrFormat("image: the module announced a %d x %d image, which has no "
                                 "pixels; no file was written",
                                 r.width, r.height)};
    auto packet = PacketOf(s, reply, "image", r.checkWarning);
    if (auto* f = std::get_if<Failure>(&packet))
        return *f;
    const uint8_t* pixels = std::get<DataPacket>(packet).payload;
    std::string reason;
    if (file == "-") {
        if (!WriteStdout(BmpFileBytes(r.width, r.height, pixels), reason))
            return Failure{EXIT_CANT_CREATE,
                           "cannot write the image to standard output: " + reason};
    } else {
        const FileWriteResult saved = SaveBmpFile(file, r.width, r.height, pixels, reason);
        if (saved == FileWriteResult::Damaged)  // written in place and stopped part-way
            reason += ". The file may hold only part of the image.";
        if (saved != FileWriteResult::Written)
            return FileFailure(EXIT_CANT_CREATE, "write", file, reason);
    }
    r.file = file;
    r.fileBytes = BMP_PIXEL_OFFSET + static_cast<uint64_t>(r.width) * r.height;
    return r;
}

std::unique_ptr<Command> MakeImageCommand() {
    return std::make_unique<ImageCommand>();
}

}  // namespace k4::ctl
