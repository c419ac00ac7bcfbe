/*
 * Follows a bin file from the operator's choice to the image in g_binBuffer and checks the points
 * where that can fail. Tests press Start Download through the fixture's Start, then look at the
 * message boxes, the bytes given to the port and the globals that hold the image. A file refused
 * before reading leaves the previous image alone, while a read that breaks off part-way empties
 * it. FailingDownload produces those broken reads by overriding ReadBinFile.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "tests/console/bin_download_fixture.h"

namespace k4::test {
namespace {

TEST_F(DownloadTest, BrowseTypeAndAddressControls) {
    host.ctl(IDC_EDIT_BINPATH).text = "typed";
    cs.download.OnBrowseBinFile();  // cancelled
    ASSERT_EQ(host.fileDialogs.size(), 1u);
    const FileDialogSpec& request = host.fileDialogs[0];
    EXPECT_FALSE(request.save);
    EXPECT_EQ(request.defaultName, "");
    EXPECT_EQ(request.defaultExt, "upg");
    EXPECT_EQ(request.filter, "(*.bin)|*.bin|");
    EXPECT_EQ(cs.m_strBinPath, "");
    EXPECT_EQ(host.GetWindowText(IDC_EDIT_BINPATH), "typed");
    EXPECT_FALSE(host.IsWindowEnabled(IDC_BTN_START_DOWNLOAD));

    Choose("/some/where.bin");
    EXPECT_EQ(cs.m_strBinPath, "/some/where.bin");
    EXPECT_EQ(host.GetWindowText(IDC_EDIT_BINPATH), "/some/where.bin");
    EXPECT_TRUE(host.IsWindowEnabled(IDC_BTN_START_DOWNLOAD));

    SelectType(0);
    EXPECT_EQ(cs.m_nBinType, 0);
    EXPECT_FALSE(host.IsWindowEnabled(IDC_EDIT_ADDRESS));
    // -1 is a combo box with nothing selected; it is stored as it is and, like type 0, keeps the
    // address field disabled.
    SelectType(-1);
    EXPECT_EQ(cs.m_nBinType, -1);
    EXPECT_FALSE(host.IsWindowEnabled(IDC_EDIT_ADDRESS));
    SelectType(1);
    EXPECT_EQ(cs.m_nBinType, 1);
    EXPECT_TRUE(host.IsWindowEnabled(IDC_EDIT_ADDRESS));

    TypeAddress("0x1");
    EXPECT_EQ(cs.m_strAddress, "0x1");
}

TEST_F(DownloadTest, FilesThatCannotBeOpened) {
    const std::string good = WriteFile("good.bin", Pattern(250));
    Start(good, false);
    const auto before = g_binBuffer;

    struct Case {
        std::string path;
        std::string box;
    };
    const std::string tooLarge = dir / "huge.bin";
    const std::string beyond4G = dir / "wraps.bin";
    // Besides one byte over the limit, a size that a 32-bit length would let through: (1 << 32) +
    // 100 cut to 32 bits is 100.
    for (auto [path, size] : {std::pair{tooLarge, MAX_BIN_FILE_LENGTH + 1},
                              std::pair{beyond4G, (uint64_t{1} << 32) + 100}}) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: costs no disk
        ::close(fd);
    }
    const std::string large =
        "The bin file is too large: at most 327679919 bytes can be downloaded!";
    // On Linux a directory can be opened read-only without an error, so it is a different case
    // from the missing file although the box is the same.
    const Case cases[] = {
        {(dir / "missing.bin").string(), "can not open bin file!"},
        {dir.Path(), "can not open bin file!"},
        {"", "can not open bin file!"},
        {tooLarge, large},
        {beyond4G, large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Start(c.path, false);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        EXPECT_EQ(host.boxes[0].caption, kAppName);
        EXPECT_TRUE(port.writes.empty());
        // The good start wrote its frame to the status text, so an empty text shows that a press
        // clears it even when the file is refused.
        EXPECT_EQ(Status(), "");
        // The image of the last download is left as it was.
        EXPECT_EQ(g_binBuffer, before);
        EXPECT_EQ(g_nPacketCount, 3u);
        EXPECT_EQ(g_nBinLength, 250u);
    }
}

TEST_F(DownloadTest, PathWithSpacesAndNonAsciiCharacters) {
    const auto file = Pattern(250);
    const std::string path = WriteFile("my bin 文件 é.bin", file);
    Start(path, false);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(Written(), std::vector<std::string>{"F5 57 00 00 01 68 3E F5"});
    EXPECT_EQ(std::vector<uint8_t>(g_binBuffer.begin(), g_binBuffer.begin() + 250), file);
}

TEST_F(DownloadTest, ClosedPortIsReportedAfterTheFileWasRead) {
    port.open = false;
    Start(WriteFile("c.bin", Pattern(250)), true, "0x1000");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Please open serial port first!"});
    // The new length is set while m_nAddress still lacks 0x1000: the port is checked after the
    // read and before the address is stored.
    EXPECT_EQ(g_nBinLength, 250u);
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(cs.m_nAddress, 0u);
    // The module cannot be served from an image that was never announced.
    port.open = true;
    // Start left the type at user file; with type 0 a request would be answered with a packet at
    // once, not with an address frame first.
    cs.m_nBinType = 0;
    RequestPacket(0);
    EXPECT_TRUE(port.writes.empty());
}

// A disk that fails part-way: the first read gives part of the file, the next one fails.
class FailingDownload : public BinDownload {
  public:
    using BinDownload::BinDownload;
    enum class Mode { Works, Error, Shrinks, Interrupted } mode = Mode::Works;
    // Counts reads across starts, so it must be zeroed before a start that is to fail, or the
    // partial first read does not happen.
    int calls = 0;

  protected:
    // In the failing modes the first read is cut to at most 100 bytes. The second returns -1 with
    // EIO or EINTR, or 0 for Shrinks, as when a file ends earlier than its size promised. In
    // Interrupted mode reads work again from the third on.
    ssize_t ReadBinFile(int fd, uint8_t* buffer, size_t length) override {
        ++calls;
        if (mode == Mode::Works || calls == 1) {
            return BinDownload::ReadBinFile(fd, buffer, mode == Mode::Works ? length : 100);
        }
        if (mode == Mode::Interrupted && calls > 2)
            return BinDownload::ReadBinFile(fd, buffer, length);
        errno = mode == Mode::Error ? EIO : EINTR;
        return mode == Mode::Shrinks ? 0 : -1;
    }
};

using FailingReadTest = DownloadTestT<FailingDownload>;

TEST_F(FailingReadTest, ReadErrorsAreReportedAndNothingIsSent) {
    const auto file = Pattern(1000);
    const std::string path = WriteFile("r.bin", file);
    for (auto mode : {FailingDownload::Mode::Error, FailingDownload::Mode::Shrinks}) {
        // A good load comes first, so the zero packet count and the empty buffer below are the
        // work of the failed read.
        cs.download.mode = FailingDownload::Mode::Works;
        Start(path, false);
        ASSERT_EQ(g_nPacketCount, 9u);

        cs.download.mode = mode;
        cs.download.calls = 0;
        Start(path, false);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"can not read bin file!"});
        EXPECT_TRUE(port.writes.empty());
        EXPECT_EQ(Status(), "");
        EXPECT_EQ(g_nPacketCount, 0u);
        EXPECT_TRUE(g_binBuffer.empty());
        RequestPacket(0);
        EXPECT_TRUE(port.writes.empty());
    }

    // An interrupted read is taken up again.
    cs.download.mode = FailingDownload::Mode::Interrupted;
    cs.download.calls = 0;
    Start(path, false);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(std::vector<uint8_t>(g_binBuffer.begin(), g_binBuffer.begin() + 1000), file);
    EXPECT_EQ(Written(), std::vector<std::string>{"F5 57 00 00 04 38 6B F5"});
}

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(DownloadTest, TheImageHoldsOnlyWhatTheFileNeeds) {
    const size_t big = 4 * 1024 * 1024;
    const std::string bigPath = WriteFile("big.bin", Pattern(big));
    // Taken after the pattern's temporary vector is gone. The limit below is 6 MiB of growth for a
    // 4 MiB file, which a second full copy held in memory would exceed.
    const long before = ResidentBytes();
    Start(bigPath, false);
    const long grown = ResidentBytes() - before;
    EXPECT_EQ(g_binBuffer.size(), PaddedBinLength(big));
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow of every byte written makes the resident size no measure.
    EXPECT_LT(grown, static_cast<long>(big + 2 * 1024 * 1024));
#else
    (void)grown;
#endif

    // A small file after a large one: the large image is gone.
    Start(WriteFile("small.bin", Pattern(250)), false);
    EXPECT_EQ(g_binBuffer.size(), 360u);
    // Reducing a vector's size alone keeps its capacity, so this bound fails if the 4 MiB
    // allocation is reused.
    EXPECT_LE(g_binBuffer.capacity(), 4096u);
}

}  // namespace
}  // namespace k4::test
