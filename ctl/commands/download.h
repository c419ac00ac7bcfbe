// download: downloads a program or user file, verifies it and resets the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctl/results.h"
#include "ctl/session.h"
#include "download/bin_image.h"

namespace k4::ctl {

// A bin file read and checked once, before any port is opened; every port's download serves
// its packets from this one copy.
struct BinFile {
    std::vector<uint8_t> padded;  // the file and its 0xFF padding, whole packets
    uint32_t fileLength = 0;
    BinDigestBytes digest{};
    std::string sha256;  // of the file's own bytes, hex
};

struct DownloadOptions {
    std::string file;
    const BinFile* bin = nullptr;  // the file's contents (LoadDownloadFile)
    bool userFile = false;
    uint32_t address = 0;
    bool verify = true;
    bool requireVerify = false;  // a module that does not verify fails the download
    bool reset = true;
    std::string expectVersion;  // a glob the version text must match after the download
};

// Reads a file to download: a regular file, not empty unless allowEmpty, and short enough that
// no packet number reads as the end of the transfer (MAX_UNAMBIGUOUS_FILE_LENGTH). The failure
// says what is wrong with it (EXIT_NO_INPUT).
Expected<BinFile> LoadDownloadFile(const std::string& path, bool allowEmpty);

// Bytes served and packets re-sent are counted in outcome even when the download fails.
Expected<Result> RunDownload(Session& s, const DownloadOptions& o, Outcome& outcome);

}  // namespace k4::ctl
