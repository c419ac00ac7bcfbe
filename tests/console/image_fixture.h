#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "console/control_ids.h"
#include "console/image_capture.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace k4::test {

// A console whose image replies go to an ImageCapture, as in the main window.
class ImageConsole : public ConsoleState {
  public:
    ImageConsole(IDlgHost& host, IPort& port) : ConsoleState(host, port), image(*this) {}
    ImageCapture image;
};

// Remembers every position given to the image progress bar.
class ImageHost : public FakeHost {
  public:
    std::vector<int> imageProgress;
    void SetProgressPos(int id, int pos) override {
        FakeHost::SetProgressPos(id, pos);
        if (id == IDC_PROGRESS_IMAGE)
            imageProgress.push_back(pos);
    }
};

// Grey levels that differ between rows and columns, with no frame mark among them.
inline std::vector<uint8_t> TestPixels(int width, int height, int seed = 0) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t v = static_cast<uint8_t>(x * 7 + y * 31 + seed * 13);
            if (v == 0xF5)
                v = 0x11;
            px[static_cast<size_t>(y) * width + x] = v;
        }
    }
    return px;
}

// A whole CMD_READ_IMAGE reply: header, start mark, pixels, check byte, end mark.
inline std::vector<uint8_t> ImageReply(int p1, int p2, int p3, const std::vector<uint8_t>& px) {
    const std::vector<uint8_t> header = Reply(CMD_READ_IMAGE, p1, p2, p3);
    return p3 != 0 ? header : WithPacket(header, px);
}

inline uint32_t LeU32(const std::vector<uint8_t>& b, size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
           static_cast<uint32_t>(b.at(at + 3)) << 24;
}
inline uint32_t LeU16(const std::vector<uint8_t>& b, size_t at) {
    return b.at(at) | b.at(at + 1) << 8;
}

inline std::vector<uint8_t> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ImageTest : public ::testing::Test {
  protected:
    ImageHost host;
    FakePort port;
    ImageConsole cs{host, port};
    TempDir dir{"k4image"};

    void Feed(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) cs.OnRxChar(b, 1);
    }
    // Feeds a successful capture of (4*p1) x (4*p2) pixels and returns its pixels.
    std::vector<uint8_t> Capture(int p1, int p2, int seed = 0) {
        auto px = TestPixels(4 * p1, 4 * p2, seed);
        Feed(ImageReply(p1, p2, 0, px));
        return px;
    }
    // Saves through the dialog answered with this name inside the test directory.
    std::string Save(const std::string& name) {
        const std::string path = (dir / name).string();
        host.fileAnswers.push_back(path);
        cs.image.OnSaveImage();
        return path;
    }
    std::vector<std::string> DirEntries() {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(e.path().filename());
        return names;
    }
    std::string Status() { return cs.m_strStatus.str(); }
};

}  // namespace k4::test
