// k4ctl's commands on one port, as typed results. Each runs on the caller's thread against the
// session's time-outs; prompts and progress go to the session's printer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ctl/results.h"
#include "ctl/session.h"
#include "download/bin_image.h"

namespace k4::ctl {

struct EnrollOptions {
    unsigned id = 0;
    int role = 1;
    int mode = -1;  // ENROLL_MODE_...; -1: the mode the module's version text names
};

// A bin file read and checked once, before any port is opened; every port's download serves
// its packets from this one copy.
struct BinFile {
    std::vector<uint8_t> padded;  // the file and its 0xFF padding, whole packets
    uint32_t fileLength = 0;
    BinDigestBytes digest{};
};

struct DownloadOptions {
    std::string file;
    const BinFile* bin = nullptr;  // the file's contents (LoadDownloadFile)
    bool userFile = false;
    uint32_t address = 0;
    bool verify = true;
    bool requireVerify = false;  // a module that does not verify fails the download
    bool reset = true;
};

// The six lists of the enrollment dialog, by the texts of their entries.
struct EnrollConfigOptions {
    std::array<std::string, 6> selections;
};

struct LedOptions {
    bool stop = false;
    std::string start, end, period;  // entries of the window's lists: "R", "ALL OFF", "1s"
};

PortsResult ListPorts();

// Reads a file to download: a regular file, not empty unless allowEmpty, and short enough that
// no packet number reads as the end of the transfer (MAX_UNAMBIGUOUS_FILE_LENGTH). The failure
// says what is wrong with it (EXIT_NO_INPUT).
Expected<BinFile> LoadDownloadFile(const std::string& path, bool allowEmpty);

Expected<Result> RunInfo(Session& s);
Expected<Result> RunCount(Session& s);
Expected<Result> RunEnroll(Session& s, const EnrollOptions& o);
Expected<Result> RunDelete(Session& s, std::optional<unsigned> id);  // nothing: all users
Expected<Result> RunMatch(Session& s, std::optional<unsigned> id);   // nothing: 1:N
Expected<Result> RunFeatures(Session& s, std::optional<unsigned> id, const std::string& file);
Expected<Result> RunImage(Session& s, const std::string& file);
// Bytes served and packets re-sent are counted in outcome even when the download fails.
Expected<Result> RunDownload(Session& s, const DownloadOptions& o, Outcome& outcome);
Expected<Result> RunBaud(Session& s, uint32_t rate, bool forever);
Expected<Result> RunEnrollConfig(Session& s, const EnrollConfigOptions& o);
Expected<Result> RunLed(Session& s, const LedOptions& o);
Expected<Result> RunCalibrate(Session& s);
Expected<Result> RunSwitch(Session& s);

}  // namespace k4::ctl
