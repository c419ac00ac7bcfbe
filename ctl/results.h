// The typed results of k4ctl's commands. The human and the JSON printers both print these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ctl/exit_codes.h"

namespace k4::ctl {

struct Failure {
    Failure() = default;
    Failure(int code, std::string text) : exitCode(code), message(std::move(text)) {}

    int exitCode = EXIT_NO_ANSWER;
    std::string message;
    int resultCode = -1;     // the module's result code, when it refused
    std::string resultName;  // "RESULT_NO_USER" ...
};

struct PortInfo {
    unsigned com = 0;
    std::string name;
    std::string device;
    std::string kind;   // "usb", "uart" (of the machine) or "virtual"
    std::string usbId;  // vendor:product of an adapter
    std::string serial;
    std::string byId;  // udev's stable links, where udev made them
    std::string byPath;
};

struct PortsResult {
    std::vector<PortInfo> ports;
};
struct InfoResult {
    bool detected = false;
    unsigned users = 0;
    std::string version;
    std::string mode;  // enrollment mode named by the version text
};
struct CountResult {
    unsigned users = 0;
};
struct EnrollResult {
    unsigned id = 0;
    int role = 0;
    std::string mode;
    unsigned captures = 0;
};
struct DeleteResult {
    bool all = false;
    unsigned id = 0;
};
struct MatchResult {
    bool oneToOne = false;
    unsigned id = 0;
    std::optional<int> role;  // when the module told it
};
struct FeaturesResult {
    std::optional<unsigned> id;
    std::vector<uint8_t> data;
    std::string file;  // where the data was written, if anywhere
};
struct ImageResult {
    int width = 0;
    int height = 0;
    std::string file;
    uint64_t fileBytes = 0;
};
struct DownloadResult {
    std::string file;
    bool userFile = false;
    uint32_t address = 0;
    uint64_t bytes = 0;    // file length
    uint32_t packets = 0;  // packets in the padded image
    uint32_t resent = 0;   // packets the module asked for again
    std::string verify;    // "ok", "unsupported", "skipped"
    std::string reset;     // "ok", "skipped"
};
struct BaudResult {
    uint32_t rate = 0;
    int code = 0;
    bool forever = false;
};
struct EnrollConfigResult {
    std::array<std::array<int, 3>, 6> rows{};
};
struct LedResult {
    int start = 0;
    int end = 0;
    int period = 0;
    int result = 0;  // P3 of the module's answer, not interpreted
};
struct CalibrateResult {};
struct SwitchResult {};

using Result = std::variant<PortsResult, InfoResult, CountResult, EnrollResult, DeleteResult,
                            MatchResult, FeaturesResult, ImageResult, DownloadResult, BaudResult,
                            EnrollConfigResult, LedResult, CalibrateResult, SwitchResult>;

// What one command on one port came to.
struct Outcome {
    std::optional<Result> result;
    std::optional<Failure> failure;
    double seconds = 0;
    uint64_t bytes = 0;   // bytes moved (downloads: file bytes served)
    uint32_t resent = 0;  // packets re-sent
    int ExitCode() const { return failure ? failure->exitCode : EXIT_OK; }
};

}  // namespace k4::ctl
