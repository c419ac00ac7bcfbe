// What a k4ctl command on one port comes to: its result or its failure. The text and the JSON
// printers both print these.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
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

// A command's result of any type R that has its two forms beside it: ResultText(const R&), the
// lines for people, and ResultJson(const R&), the object for scripts.
class Result {
  public:
    template <class R>
    requires requires(const R& r) {
        { ResultText(r) } -> std::convertible_to<std::string>;
        ResultJson(r);
    }
    Result(R result) : m_self(std::make_shared<const Model<R>>(std::move(result))) {}

    std::string Text() const { return m_self->Text(); }
    void Json(nlohmann::json& out) const { m_self->Json(out); }

  private:
    struct Concept {
        virtual ~Concept() = default;
        virtual std::string Text() const = 0;
        virtual void Json(nlohmann::json& out) const = 0;
    };
    template <class R>
    struct Model final : Concept {
        explicit Model(R r) : value(std::move(r)) {}
        std::string Text() const override { return ResultText(value); }
        void Json(nlohmann::json& out) const override { out = ResultJson(value); }
        R value;
    };

    std::shared_ptr<const Concept> m_self;
};

// How a download's verify came out.
enum class VerifyOutcome : uint8_t {
    None,          // no download
    Verified,      // the module's digest matches the file's
    NotSupported,  // the module does not verify downloads
    Failed,        // the module's digest differs from the file's
    NotAsked,      // --no-verify, or the download ended before its verify
};

// "verified", "not supported", "failed", "not asked"; "" for None.
inline const char* VerifyOutcomeName(VerifyOutcome v) {
    switch (v) {
        case VerifyOutcome::Verified:
            return "verified";
        case VerifyOutcome::NotSupported:
            return "not supported";
        case VerifyOutcome::Failed:
            return "failed";
        case VerifyOutcome::NotAsked:
            return "not asked";
        case VerifyOutcome::None:
            break;
    }
    return "";
}

// A file a command sent to the module.
struct InputFile {
    std::string name;
    uint64_t size = 0;
    std::string sha256;     // hex
    std::string xorDigest;  // the download digest's bytes, hex
};

// One step of a batch: its line as written and how it ended.
struct StepRecord {
    unsigned line = 0;
    std::string text;
    int exitCode = 0;
    std::string message;  // why it failed; "" when it succeeded
    double seconds = 0;
};

// What one command on one port came to.
struct Outcome {
    std::optional<Result> result;
    std::optional<Failure> failure;
    double seconds = 0;
    uint64_t bytes = 0;   // bytes moved (downloads: file bytes served)
    uint32_t resent = 0;  // packets re-sent
    // What the command learnt of the module, kept when it fails as well.
    VerifyOutcome verify = VerifyOutcome::None;
    std::optional<std::string> versionBefore;  // the version text before a download, if read
    std::optional<std::string> versionAfter;   // after it (or info's), if read
    std::string checkWarning;  // a data packet's check byte differs from its payload's XOR
    // A download that succeeded but whose verify did not happen.
    bool NotVerified() const {
        return !failure &&
               (verify == VerifyOutcome::NotSupported || verify == VerifyOutcome::NotAsked);
    }
    // What the report records beside the result, where the command has it.
    std::optional<InputFile> file;
    std::vector<std::string> warnings;
    std::vector<StepRecord> steps;
    int ExitCode() const { return failure ? failure->exitCode : EXIT_OK; }
};

}  // namespace k4::ctl
