// k4ctl's commands on one port, as typed results. Each runs on the caller's thread against the
// session's time-outs; prompts and progress go to the session's printer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ctl/results.h"
#include "ctl/session.h"

namespace k4::ctl {

struct EnrollOptions {
    unsigned id = 0;
    int role = 1;
    int mode = -1;  // ENROLL_MODE_...; -1: the mode the module's version text names
};

struct DownloadOptions {
    std::string file;
    bool userFile = false;
    uint32_t address = 0;
    bool verify = true;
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
