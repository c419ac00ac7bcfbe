/*
 * Puts a download between a fake dialog host and a fake port and gives tests both the operator's
 * and the module's side of it. Start sets the controls and presses the button, Feed and the
 * Request helpers push reply bytes one at a time through cs.OnRxChar, and what was sent is read
 * back from port.writes. Padded, DigestOf and PacketOf work out the expected image, digest and
 * packets separately, so the download is not compared with itself.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/bin_download.h"
#include "console/console_state.h"
#include "console/control_ids.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace k4::test {

// A console that hands the download replies to its BinDownload, as the main window does.
template <class Download = BinDownload>
class DownloadConsole : public ConsoleState {
  public:
    DownloadConsole(IDlgHost& host, IPort& port) : ConsoleState(host, port), download(*this) {}
    Download download;
};

inline std::vector<uint8_t> Frame(const CommandFrame& f) {
    return {f.begin(), f.end()};
}

// File contents that differ from packet to packet.
inline std::vector<uint8_t> Pattern(size_t size, unsigned seed = 7) {
    std::vector<uint8_t> v(size);
    // Without i / 251 the bytes would repeat every 256, and packets 32 apart (3840 bytes) would be
    // equal.
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 131 + seed + i / 251);
    return v;
}

// The file followed by its 0xFF padding, built the long way.
inline std::vector<uint8_t> Padded(std::vector<uint8_t> file) {
    // At least one byte is added even when the file fills its packets: 240 becomes 360, 250
    // becomes 360 and 0 becomes 120.
    do {
        file.push_back(0xFF);
    } while (file.size() % 120 != 0);
    return file;
}

inline std::vector<uint8_t> DigestOf(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> d(8, 0);
    for (size_t i = 0; i < image.size(); ++i) d[i % 8] ^= image[i];
    return d;
}

// The 121-byte packet n of an image, as the module expects it.
inline std::vector<uint8_t> PacketOf(const std::vector<uint8_t>& image, size_t n) {
    // The image must already be padded: (n + 1) * 120 may not exceed its size, or the range runs
    // past the end.
    std::vector<uint8_t> p(image.begin() + n * 120, image.begin() + (n + 1) * 120);
    uint8_t x = 0;
    for (uint8_t b : p) x ^= b;
    p.push_back(x);
    return p;
}

template <class Download = BinDownload>
class DownloadTestT : public ::testing::Test {
  protected:
    // cs is built from host and port, so they are declared before it and outlive it.
    FakeHost host;
    FakePort port;
    DownloadConsole<Download> cs{host, port};
    TempDir dir{"k4dl"};

    void SetUp() override {
        host.ctl(IDC_COMBO_BINTYPE).items = {"Program", "User File"};
        host.ctl(IDC_COMBO_BINTYPE).curSel = 1;
        host.ctl(IDC_EDIT_ADDRESS).text = cs.m_strAddress;
        host.ctl(IDC_BTN_START_DOWNLOAD).enabled = false;
        host.SetCheck(IDC_CHECK_AUTORESET, true);
    }
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // out is closed as the function returns, so the file is complete when the caller gets its
        // path.
        return path.string();
    }

    // The operator picks the file with "...".
    void Choose(const std::string& path) {
        host.fileAnswers.push_back(path);
        cs.download.OnBrowseBinFile();
    }
    void SelectType(int index) {
        host.ctl(IDC_COMBO_BINTYPE).curSel = index;
        cs.download.OnBinTypeChange();
    }
    void TypeAddress(const std::string& text) {
        host.ctl(IDC_EDIT_ADDRESS).text = text;
        cs.download.OnAddressChange();
    }
    // Chooses the file, the type and (for a user file) the address, and presses Start Download.
    void Start(const std::string& path, bool userFile, const std::string& address = "0x00000000") {
        Choose(path);
        SelectType(userFile ? 1 : 0);
        if (userFile)
            TypeAddress(address);
        // Cleared after the controls are set, so tests see just what this press wrote and showed.
        // The status text is not cleared here.
        port.writes.clear();
        host.boxes.clear();
        cs.download.OnStartDownload();
    }

    void Feed(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) cs.OnRxChar(b, 1);
    }
    // The module's reply to CMD_DOWNLOAD_START.
    void Request(int p1, int p2, int p3 = 0) { Feed(Reply(CMD_DOWNLOAD_START, p1, p2, p3)); }
    // The number is split high byte first: 0x8003 becomes P1 0x80 and P2 0x03. Numbers from 0x8000
    // to 0x80FF thus share their P1 with a completion reply.
    void RequestPacket(unsigned n) {
        Request(static_cast<int>(n >> 8), static_cast<int>(n & 0xFF));
    }

    std::string Status() { return cs.m_strStatus.str(); }
    std::string Return() { return cs.m_strReturnData.str(); }
    int Bar() { return host.ProgressPos(IDC_PROGRESS_DOWNLOAD); }
    std::vector<std::string> Written() {
        std::vector<std::string> out;
        for (auto& w : port.writes) out.push_back(Hex(w));
        return out;
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (auto& b : host.boxes) out.push_back(b.text);
        return out;
    }
};

using DownloadTest = DownloadTestT<>;

// A download whose clock the test sets.
class ClockedDownload : public BinDownload {
  public:
    using BinDownload::BinDownload;
    // Stands still until a test moves it, so the answer wait passes exactly when a test says so.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

  protected:
    std::chrono::steady_clock::time_point Now() const override { return now; }
};

}  // namespace k4::test
