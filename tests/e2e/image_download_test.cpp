// The fingerprint image and the bin file download end to end: the window's controls, the real
// port with its monitor thread, and the simulated module's replies and stored bytes.
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>

#include "console/image_capture.h"
#include "tests/e2e/image_download_fixture.h"

namespace k4::test {
namespace {

using namespace std::chrono_literals;

// ------------------------------------------------------------------------------------ image

class MediaImageTest : public MediaWindowTest {
  protected:
    // The pixels the module sends for the finger on its sensor (user 1's), in sending order.
    std::vector<uint8_t> ModulePixels() {
        return sim->Call([](K4Module& m) { return m.ImageOf(m.Users().at(1).finger); });
    }

    void SetImageSize(unsigned width, unsigned height) {
        ASSERT_TRUE(sim->Call([&](K4Module& m) { return m.SetImageSize(width, height); }));
    }

    void Capture() {
        Click(IDC_BTN_GET_IMAGE);
        ASSERT_TRUE(WaitStatus("\r\n Collecte Success!")) << Status();
    }

    // Saves through "Save Image" with the save dialog answered; returns the file's bytes.
    std::vector<uint8_t> SaveAs(const QString& name) {
        const QString path = FilePath(name);
        AnswerFileDialog(path);
        Click(IDC_BTN_SAVE_IMAGE);
        EXPECT_TRUE(window->answers.empty()) << "no save dialog";
        return ReadAll(path);
    }

    // The view's top-left corner shows the picture 1:1, the first row received at the bottom;
    // compares every pixel of the part the view has room for.
    void ExpectViewShows(const std::vector<uint8_t>& pixels, int width, int height) {
        QApplication::processEvents();
        const QImage shown = window->Control(IDC_IMAGE)->grab().toImage();
        ASSERT_FALSE(shown.isNull());
        const int w = std::min(width, shown.width()), h = std::min(height, shown.height());
        ASSERT_GT(w, 100);
        ASSERT_GT(h, 100);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t v = pixels[static_cast<size_t>(height - 1 - y) * width + x];
                if (shown.pixel(x, y) != qRgb(v, v, v) && ++wrong <= 5)
                    ADD_FAILURE() << "view pixel (" << x << ", " << y << ") is " << std::hex
                                  << shown.pixel(x, y) << ", sent " << int(v);
            }
        EXPECT_EQ(wrong, 0);
    }

    // A saved file holds the picture: its own header, the grey palette and the rows in the
    // order received; Qt reads the same picture back.
    void ExpectFileHolds(const std::vector<uint8_t>& file, const QString& path,
                         const std::vector<uint8_t>& pixels, int width, int height) {
        const size_t n = static_cast<size_t>(width) * height;
        ASSERT_EQ(file.size(), n + 1078);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        auto u32 = [&](size_t at) {
            return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
                   uint32_t{file[at + 3]} << 24;
        };
        EXPECT_EQ(u32(2), n + 1078);
        EXPECT_EQ(u32(10), 1078u);
        EXPECT_EQ(u32(14), 40u);
        EXPECT_EQ(u32(18), static_cast<uint32_t>(width));
        EXPECT_EQ(u32(22), static_cast<uint32_t>(height));  // positive: bottom-up rows
        for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(u32(54 + 4 * i), i * 0x010101u) << i;
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + 1078))
            << "the rows are not the received payload";

        QImage read(path, "BMP");
        ASSERT_FALSE(read.isNull()) << "Qt cannot read " << path.toStdString();
        ASSERT_EQ(read.width(), width);
        ASSERT_EQ(read.height(), height);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t v = pixels[static_cast<size_t>(height - 1 - y) * width + x];
                if (read.pixel(x, y) != qRgb(v, v, v))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
};

struct ImageSize {
    int width, height;
};
void PrintTo(const ImageSize& s, std::ostream* os) {
    *os << s.width << " x " << s.height;
}

class MediaImageSizeTest : public MediaImageTest,
                           public ::testing::WithParamInterface<ImageSize> {};

TEST_P(MediaImageSizeTest, CaptureIsShownAndSavedAsTheModuleSentIt) {
    const auto [width, height] = GetParam();
    SetImageSize(width, height);
    const std::vector<uint8_t> pixels = ModulePixels();
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height);

    Capture();
    EXPECT_EQ(Bar(IDC_PROGRESS_IMAGE)->value(), 100);
    EXPECT_TRUE(
        InOrder(Status(), {"Send commands:\r\n\tF5 24 00 00 00 00 24 F5 ",
                           "\r\nCollecting the fingerprint...\r\n", "\r\n Collecte Success!"}));
    const std::string header = HexText(
        {0xF5, 0x24, static_cast<uint8_t>(width / 4), static_cast<uint8_t>(height / 4), 0x00});
    EXPECT_NE(Returned().find("Return data of command 24:\r\n" + header), std::string::npos)
        << Returned();
    ExpectViewShows(pixels, width, height);

    const QString path = FilePath("capture.bmp");
    const std::vector<uint8_t> file = SaveAs("capture.bmp");
    ExpectFileHolds(file, path, pixels, width, height);

    // An outside reader takes it for a Windows bitmap (version 3 header) of 8-bit pixels.
    const QString identify = QStandardPaths::findExecutable("identify");
    if (identify.isEmpty())
        GTEST_SKIP() << "identify (ImageMagick) is not installed: the outside check is skipped";
    QProcess p;
    p.start(identify, {"-format", "%m %w %h %z", path});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput().trimmed().toStdString(),
              "BMP3 " + std::to_string(width) + " " + std::to_string(height) + " 8");
}

INSTANTIATE_TEST_SUITE_P(Sizes, MediaImageSizeTest,
                         ::testing::Values(ImageSize{160, 160}, ImageSize{360, 360}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST_F(MediaImageTest, PictureSurvivesALaterCommand) {
    const std::vector<uint8_t> pixels = ModulePixels();
    Capture();
    // The user count reply sets other dimensions (0 x 8) and is assembled over the same
    // receive buffer.
    Click(IDC_BTN_GET_USERNUM);
    ASSERT_TRUE(WaitStatus("The number of user is: 2")) << Status();

    ExpectViewShows(pixels, 160, 160);
    const QString path = FilePath("later.bmp");
    const std::vector<uint8_t> file = SaveAs("later.bmp");
    ExpectFileHolds(file, path, pixels, 160, 160);
}

struct FailedCapture {
    const char* name;
    bool fingerOnSensor;
    int forcedResult;  // -1: none
    const char* text;
};
void PrintTo(const FailedCapture& c, std::ostream* os) {
    *os << c.name;
}

class MediaFailedCaptureTest : public MediaImageTest,
                               public ::testing::WithParamInterface<FailedCapture> {};

TEST_P(MediaFailedCaptureTest, IsReportedAndKeepsThePreviousPicture) {
    const FailedCapture& c = GetParam();
    const std::vector<uint8_t> first = ModulePixels();
    Capture();

    // A later capture of another size fails.
    SetImageSize(200, 200);
    if (!c.fingerOnSensor)
        sim->SetFinger(SimFinger::NoFinger());
    if (c.forcedResult >= 0)
        sim->ForceResult(static_cast<uint8_t>(c.forcedResult));
    Click(IDC_BTN_GET_IMAGE);
    ASSERT_TRUE(WaitStatus(c.text)) << Status();
    // Said at once, on the header: nothing waits for pixels that do not come.
    EXPECT_EQ(Status(), std::string("Send commands:\r\n\tF5 24 00 00 00 00 24 F5 ") +
                            "\r\nCollecting the fingerprint...\r\n" + c.text);
    EXPECT_EQ(window->Logic()->m_nRxCount, 0u);
    EXPECT_EQ(Bar(IDC_PROGRESS_IMAGE)->value(), 100);  // kept from the first capture
    ExpectViewShows(first, 160, 160);
    const QString path = FilePath("kept.bmp");
    ExpectFileHolds(SaveAs("kept.bmp"), path, first, 160, 160);

    // The receiver is ready for the next reply: the finger back, a new picture of 200 x 200.
    sim->SetFinger(SimFinger::OfUser(1));
    const std::vector<uint8_t> second = ModulePixels();
    Capture();
    ExpectViewShows(second, 200, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MediaFailedCaptureTest,
    ::testing::Values(FailedCapture{"NoFingerTimesOut", false, -1, "\r\nTime out !"},
                      FailedCapture{"TimeOutCode", true, 0x08, "\r\nTime out !"},
                      FailedCapture{"FailingCode", true, 0x01, "\r\ncollect falied !"},
                      FailedCapture{"OtherFailingCode", true, 0x02, "\r\ncollect falied !"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaImageTest, FirstImageHeaderAfterAnyMatchIsDropped) {
    Click(IDC_BTN_MATCH_ANY);
    ASSERT_TRUE(WaitStatus("The number of user is: 1")) << Status();
    ASSERT_EQ(window->Logic()->m_bMatchAnyPending, 1u);

    // No finger: the image reply is its header alone, which the match leaves to be dropped.
    sim->SetFinger(SimFinger::NoFinger());
    Click(IDC_BTN_GET_IMAGE);
    ASSERT_TRUE(WaitReturned("Return data of command 24:")) << Returned();
    EXPECT_TRUE(InOrder(Returned(), {"Return data of command 24:\r\nF5 24 28 28 08 "}));
    EXPECT_EQ(window->Logic()->m_bMatchAnyPending, 0u);
    EXPECT_EQ(window->Logic()->m_nRxCount, 0u);
    // The status log has the command, "Collecting" and one line for the dropped reply.
    EXPECT_EQ(Status(),
              "Send commands:\r\n\tF5 24 00 00 00 00 24 F5 \r\nCollecting the fingerprint...\r\n"
              "\r\nImage reply taken as the answer to 1:N Match: not shown, its 8 bytes "
              "dropped.\r\n");

    // The next image reply is handled again.
    Click(IDC_BTN_GET_IMAGE);
    ASSERT_TRUE(WaitStatus("\r\nTime out !")) << Status();
    sim->SetFinger(SimFinger::OfUser(1));
    const std::vector<uint8_t> pixels = ModulePixels();
    Capture();
    ExpectViewShows(pixels, 160, 160);
}

// --------------------------------------------------------------------------------- download

constexpr size_t kPacket = 120;

// Bytes of a file that are not all alike: frame marks, 0xFF and zeros among them.
std::vector<uint8_t> FileBytes(size_t length, uint64_t seed) {
    std::vector<uint8_t> bytes(length);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// The file followed by 1 to 120 bytes of 0xFF, a whole number of packets.
std::vector<uint8_t> Padded(std::vector<uint8_t> file) {
    file.resize(file.size() + kPacket - file.size() % kPacket, 0xFF);
    return file;
}

std::vector<uint8_t> Digest(const std::vector<uint8_t>& padded) {
    std::vector<uint8_t> d(8, 0);
    for (size_t i = 0; i < padded.size(); ++i) d[i % 8] ^= padded[i];
    return d;
}

// A frame whose check byte covers bytes 1 to 5 (download frames; command frames have 0 there).
std::vector<uint8_t> Frame(uint8_t code, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) {
    return {0xF5, code, b2, b3, b4, b5, static_cast<uint8_t>(code ^ b2 ^ b3 ^ b4 ^ b5), 0xF5};
}

std::vector<uint8_t> StartFrame(uint32_t paddedLength, bool userFile) {
    return Frame(0x57, static_cast<uint8_t>(paddedLength >> 24 | (userFile ? 0x80 : 0)),
                 static_cast<uint8_t>(paddedLength >> 16), static_cast<uint8_t>(paddedLength >> 8),
                 static_cast<uint8_t>(paddedLength));
}

const std::string kResetFrame = "Send commands:\r\n\tF5 E0 00 00 00 00 E0 F5 ";
const std::string kVerified = "\r\nVerify OK!\r\n";
const std::string kUpdated = "Update bin file successfully!";

class MediaDownloadTest : public MediaWindowTest {
  protected:
    QString WriteBinFile(const QString& name, const std::vector<uint8_t>& bytes) {
        const QString path = FilePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(
            f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
            static_cast<qint64>(bytes.size()));
        return path;
    }

    // "..." with the open dialog answered: the path lands in the edit, Start Download enables.
    void ChooseBinFile(const QString& path) {
        AnswerFileDialog(path);
        Click(IDC_BTN_BROWSE);
        ASSERT_TRUE(window->answers.empty()) << "no open dialog";
        EXPECT_EQ(window->GetWindowText(IDC_EDIT_BINPATH), path.toStdString());
        EXPECT_TRUE(window->IsWindowEnabled(IDC_BTN_START_DOWNLOAD));
    }

    void ChooseProgram() {
        ChooseInList(IDC_COMBO_BINTYPE, 0);
        EXPECT_FALSE(window->IsWindowEnabled(IDC_EDIT_ADDRESS));
    }
    void ChooseUserFile(const QString& address) {
        ChooseInList(IDC_COMBO_BINTYPE, 1);
        ASSERT_TRUE(window->IsWindowEnabled(IDC_EDIT_ADDRESS));
        TypeInto(IDC_EDIT_ADDRESS, address);
    }

    SimDownload ModuleDownload() { return sim->Download(); }
    uint32_t PacketsStored() {
        return sim->Call([](K4Module& m) { return m.Download().packetsStored; });
    }

    // A command and its reply after everything before it: the module has seen all the host
    // sent until then.
    void RoundTrip() {
        Click(IDC_BTN_GET_USERNUM);
        ASSERT_TRUE(WaitStatus("The number of user is: 2")) << Status();
    }

    // The module holds exactly the padded file after a completed transfer.
    void ExpectStored(const std::vector<uint8_t>& file, bool userFile) {
        const std::vector<uint8_t> padded = Padded(file);
        const SimDownload d = ModuleDownload();
        EXPECT_TRUE(d.started);
        EXPECT_EQ(d.userFile, userFile);
        EXPECT_EQ(d.length, padded.size());
        EXPECT_TRUE(d.complete);
        EXPECT_FALSE(d.truncated);
        EXPECT_EQ(d.badPackets, 0u);
        EXPECT_EQ(d.packetsStored, padded.size() / kPacket);
        EXPECT_EQ(d.verifiedPackets, std::optional<uint32_t>(padded.size() / kPacket));
        ASSERT_EQ(d.data.size(), padded.size());
        EXPECT_TRUE(d.data == padded) << "the stored bytes differ from the padded file";
    }
};

struct DownloadCase {
    const char* name;
    size_t length;
    bool userFile;
    const char* address;  // user files: the text typed, nullptr keeps the default
    uint32_t addressValue;
    bool autoReset;
};
void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

class MediaDownloadCaseTest : public MediaDownloadTest,
                              public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(MediaDownloadCaseTest, FileIsStoredVerifiedAndTheModuleReset) {
    const DownloadCase& c = GetParam();
    const std::vector<uint8_t> file = FileBytes(c.length, c.length + 7);
    const std::vector<uint8_t> padded = Padded(file);
    const auto packets = static_cast<uint32_t>(padded.size() / kPacket);
    ChooseBinFile(WriteBinFile("module.bin", file));
    if (c.userFile)
        ChooseUserFile(c.address ? c.address : "0x00000000");
    else
        ChooseProgram();
    SetAutoReset(c.autoReset);

    window->answers.push_back(Dismiss());
    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(WaitStatus(kVerified, kTransferWait)) << Status();
    if (c.autoReset) {
        ASSERT_TRUE(WaitStatus("\r\n Module Reset Success!")) << Status();
    }

    ASSERT_EQ(window->BoxTexts().size(), 1u);
    EXPECT_EQ(window->BoxTexts()[0].toStdString(), kUpdated);
    const std::string status = Status();
    std::string verify = "Send commands:\r\n\tF5 E1 " + HexText({static_cast<uint8_t>(packets >> 8),
                                                                 static_cast<uint8_t>(packets)});
    if (c.userFile) {
        const auto page = static_cast<uint8_t>(c.addressValue >> 10);
        verify +=
            HexText({page, 0x00,
                     static_cast<uint8_t>(0xE1 ^ (packets >> 8) ^ (packets & 0xFF) ^ page), 0xF5});
    }
    EXPECT_TRUE(
        InOrder(status, {"Send commands:\r\n\t" +
                             HexText(StartFrame(static_cast<uint32_t>(padded.size()), c.userFile)),
                         "\r\n 程序升级完成 \r\n", "Verify bin file...\r\n", verify, kVerified}));
    EXPECT_EQ(status.find("数据包号码"), std::string::npos) << status;
    if (c.autoReset) {
        EXPECT_TRUE(
            InOrder(status, {kVerified, "\r\n" + kResetFrame, "\r\n Module Reset Success!"}));
    } else {
        EXPECT_EQ(status.find("F5 E0 "), std::string::npos) << status;
    }
    // The verify reply is echoed: the module's digest, equal to the host's.
    EXPECT_TRUE(InOrder(
        Returned(), {"Package " + std::to_string(packets) + "...done!\r\n",
                     "Return data of command E1:\r\nF5 E1 00 08 00 ", HexText(Digest(padded))}));
    EXPECT_EQ(Bar(IDC_PROGRESS_DOWNLOAD)->value(), 0);
    EXPECT_EQ(Bar(IDC_PROGRESS_DOWNLOAD)->maximum(), 1000);
    EXPECT_TRUE(window->IsWindowEnabled(IDC_BTN_START_DOWNLOAD));

    ExpectStored(file, c.userFile);
    if (c.userFile) {
        EXPECT_EQ(ModuleDownload().address, c.addressValue);
    }
    RoundTrip();
    EXPECT_EQ(ModuleDownload().resets, c.autoReset ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MediaDownloadCaseTest,
    ::testing::Values(DownloadCase{"EmptyProgram", 0, false, nullptr, 0, true},
                      DownloadCase{"EmptyUserFile", 0, true, nullptr, 0, true},
                      DownloadCase{"Program240", 240, false, nullptr, 0, false},
                      DownloadCase{"UserFile240", 240, true, "0X1f", 0x1F, true},
                      DownloadCase{"Program250", 250, false, nullptr, 0, true},
                      DownloadCase{"UserFile250", 250, true, "0x08004000", 0x08004000, true},
                      DownloadCase{"Program12000", 12000, false, nullptr, 0, true},
                      DownloadCase{"UserFile12000", 12000, true, "0x0003FC00", 0x3FC00, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest file whose packet numbers all stay below the completion mark 0x80xx: 32,768
// packets, nearly 4 MB.
TEST_F(MediaDownloadTest, LargestWholeTransferIsStoredAndVerified) {
    const std::vector<uint8_t> file = FileBytes(32768 * kPacket - 1, 99);
    ChooseBinFile(WriteBinFile("large.bin", file));
    ChooseProgram();
    window->answers.push_back(Dismiss());
    QElapsedTimer timer;
    timer.start();
    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(WaitStatus(kVerified, kTransferWait)) << Status();
    const qint64 ms = timer.elapsed();
    std::printf("[ figure   ] %zu bytes (32,768 packets) downloaded and verified in %lld ms\n",
                file.size(), static_cast<long long>(ms));
    RecordProperty("download_ms", static_cast<int>(ms));
    ASSERT_TRUE(WaitStatus("\r\n Module Reset Success!")) << Status();
    EXPECT_TRUE(InOrder(Status(), {"Send commands:\r\n\tF5 57 00 3C 00 00 6B F5 ",
                                   "Send commands:\r\n\tF5 E1 80 00 "}));
    ExpectStored(file, false);
}

// 4 MiB needs 34,953 packets: the module's request of packet 32,768 carries P1 = 0x80 and is
// taken for the completion, so the host verifies what the module holds, reports the mismatch
// and sends no reset. (The packet served in answer to that request shares its hand-over with the
// verify command, which takes its place in the port's one write slot: the module keeps 32,768
// packets and reads the verify command once its packet wait runs out.)
TEST_F(MediaDownloadTest, FourMegabyteFileEndsAtTheCompletionMarkAndFailsVerify) {
    const std::vector<uint8_t> file = FileBytes(4u << 20, 4);
    ChooseBinFile(WriteBinFile("4mib.bin", file));
    ChooseProgram();
    window->answers.push_back(Dismiss());
    QElapsedTimer timer;
    timer.start();
    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(WaitStatus("\r\nVerify ERROR!!!\r\n请重新下载\r\n", kTransferWait)) << Status();
    std::printf("[ figure   ] %zu bytes: transfer to the completion mark and verify in %lld ms\n",
                file.size(), static_cast<long long>(timer.elapsed()));
    ASSERT_EQ(window->seen.size(), 2u);  // the open dialog, then the box
    EXPECT_EQ(window->seen[1].text.toStdString(), "Update bin file failed!!!");
    EXPECT_EQ(window->seen[1].title.toStdString(), "ERROR!!!");
    EXPECT_TRUE(InOrder(Status(), {"\r\n 程序升级完成 \r\n", "Send commands:\r\n\tF5 E1 88 89 "}));
    EXPECT_EQ(Status().find("F5 E0 "), std::string::npos) << Status();
    EXPECT_EQ(Status().find("Verify OK"), std::string::npos) << Status();

    const SimDownload d = ModuleDownload();
    EXPECT_FALSE(d.complete);
    EXPECT_GE(d.packetsStored, 32768u);
    EXPECT_LE(d.packetsStored, 32769u);
    ASSERT_EQ(d.data.size(), size_t{d.packetsStored} * kPacket);
    EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), file.begin()));
    EXPECT_EQ(d.verifiedPackets, std::optional<uint32_t>(34953 & 0xFFFF));
    RoundTrip();
    EXPECT_EQ(ModuleDownload().resets, 0u);
}

struct ErrorReply {
    const char* name;
    uint8_t code;
    const char* text;
};
void PrintTo(const ErrorReply& c, std::ostream* os) {
    *os << c.name;
}

class MediaErrorReplyTest : public MediaDownloadTest,
                            public ::testing::WithParamInterface<ErrorReply> {};

TEST_P(MediaErrorReplyTest, TextAndPacketNumberAndNothingMoreIsSent) {
    const ErrorReply& c = GetParam();
    const std::vector<uint8_t> file = FileBytes(250, 1);
    ChooseBinFile(WriteBinFile("refused.bin", file));
    ChooseProgram();
    sim->ForceResult(c.code);
    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(WaitStatus("数据包号码")) << Status();
    EXPECT_EQ(Status(), "Send commands:\r\n\tF5 57 00 00 01 68 3E F5 " + std::string(c.text) +
                            "\r\n 数据包号码: 0\r\n");
    EXPECT_TRUE(window->IsWindowEnabled(IDC_BTN_START_DOWNLOAD));
    RoundTrip();
    EXPECT_EQ(ModuleDownload().packetsStored, 0u);
    EXPECT_FALSE(ModuleDownload().verifiedPackets.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MediaErrorReplyTest,
    ::testing::Values(ErrorReply{"BadFormat", 0x10, "\r\n 程序格式错误 \r\n"},
                      ErrorReply{"BadChecksum", 0x11, "\r\n 数据校验出错 \r\n"},
                      ErrorReply{"TooLong", 0x12, "\r\n 程序长度超长 \r\n"},
                      ErrorReply{"BadAddress", 0x13, "\r\n 地址格式错误 \r\n"},
                      ErrorReply{"BadPacketLength", 0x14, "\r\n 数据包长度不对 \r\n"},
                      ErrorReply{"ProgramFailed", 0x15, "\r\n 编程出错 \r\n"},
                      ErrorReply{"Unknown20", 0x20, "\r\n 未知错误 \r\n"},
                      ErrorReply{"Unknown01", 0x01, "\r\n 未知错误 \r\n"},
                      ErrorReply{"UnknownFF", 0xFF, "\r\n 未知错误 \r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaDownloadTest, FileLongerThanTheModuleTakesIsRefusedAsTooLong) {
    sim->Call([](K4Module& m) { m.Settings().maxDownload = 240; });
    ChooseBinFile(WriteBinFile("long.bin", FileBytes(250, 2)));
    ChooseUserFile("0x08004000");
    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(WaitStatus("数据包号码")) << Status();
    EXPECT_EQ(
        Status(),
        "Send commands:\r\n\tF5 57 80 00 01 68 BE F5 \r\n 程序长度超长 \r\n\r\n 数据包号码: 0\r\n");
}

TEST_F(MediaDownloadTest, PacketRefusedMidwayIsReportedWithItsNumberAndAFreshStartCompletes) {
    const std::vector<uint8_t> file = FileBytes(600000, 3);  // 5,001 packets
    ChooseBinFile(WriteBinFile("midway.bin", file));
    ChooseProgram();
    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(Until([&] { return PacketsStored() >= 1000; }, kTransferWait));
    // The module refuses the next packet it takes as corrupted.
    sim->ForceResult(0x11);
    ASSERT_TRUE(WaitStatus("数据包号码", kTransferWait)) << Status();
    const SimDownload d = ModuleDownload();
    const uint32_t refused = d.packetsStored;  // packets 0 .. refused - 1 were taken
    ASSERT_GE(refused, 1000u);
    ASSERT_LT(refused, 5001u);
    EXPECT_FALSE(d.complete);
    EXPECT_EQ(Status(), "Send commands:\r\n\t" + HexText(StartFrame(600120, false)) +
                            "\r\n 数据校验出错 \r\n\r\n 数据包号码: " + std::to_string(refused) +
                            "\r\n");
    EXPECT_TRUE(window->IsWindowEnabled(IDC_BTN_START_DOWNLOAD));
    // The transfer has stopped: nothing more reached the module.
    RoundTrip();
    EXPECT_EQ(ModuleDownload().packetsStored, refused);
    EXPECT_FALSE(ModuleDownload().verifiedPackets.has_value());

    // Starting again sends the whole file.
    window->answers.push_back(Dismiss());
    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(WaitStatus(kVerified, kTransferWait)) << Status();
    ASSERT_TRUE(WaitStatus("\r\n Module Reset Success!")) << Status();
    ExpectStored(file, false);
}

// Start Download pressed again while packets flow: the module's request that is on its way
// belongs to the abandoned transfer; the module takes the new start frame once its packet wait
// runs out, and then the second file goes over whole. Pressed several times in a row (before
// that request is handled), each start frame but the last is given up too.
class MediaRestartTest : public MediaDownloadTest {
  protected:
    void RestartWith(size_t secondLength, int presses = 1) {
        const std::vector<uint8_t> first = FileBytes(600000, 5);  // 5,001 packets
        const std::vector<uint8_t> second = FileBytes(secondLength, 6);
        ChooseBinFile(WriteBinFile("first.bin", first));
        ChooseProgram();
        Click(IDC_BTN_START_DOWNLOAD);
        ASSERT_TRUE(Until([&] { return PacketsStored() >= 1000; }, kTransferWait));

        ChooseBinFile(WriteBinFile("second.bin", second));
        window->answers.push_back(Dismiss());
        for (int i = 0; i < presses; ++i) Click(IDC_BTN_START_DOWNLOAD);
        ASSERT_TRUE(Until(
            [&] {
                const std::string s = Status();
                return s.find("Verify") != std::string::npos &&
                       s.find("!\r\n") != std::string::npos;
            },
            kTransferWait))
            << Status();
        const SimDownload d = ModuleDownload();
        ASSERT_TRUE(WaitStatus(kVerified))
            << Status() << "\nthe module took a transfer of " << d.length << " bytes and stored "
            << d.packetsStored << " packets";
        ASSERT_TRUE(WaitStatus("\r\n Module Reset Success!")) << Status();
        EXPECT_EQ(Status().find("数据包号码"), std::string::npos) << Status();
        ASSERT_EQ(window->BoxTexts().size(), 1u);
        EXPECT_EQ(window->BoxTexts()[0].toStdString(), kUpdated);
        ExpectStored(second, false);
    }
};

// The module's answer on its way when the download starts over belongs to the first transfer:
// it is not served, whether it names a packet beyond the new file or inside it.
TEST_F(MediaRestartTest, WithASmallerFileStartsOver) {
    RestartWith(100000);  // 834 packets
}

TEST_F(MediaRestartTest, WithALargerFileStartsOver) {
    RestartWith(700000);  // 5,834 packets
}

TEST_F(MediaRestartTest, PressedTwiceStartsOver) {
    RestartWith(100000, 2);
}

TEST_F(MediaRestartTest, PressedThreeTimesStartsOver) {
    RestartWith(700000, 3);
}

struct VerifyCase {
    const char* name;
    bool supported;
    uint8_t complementMask;
    bool autoReset;
    const char* text;
};
void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class MediaVerifyReplyTest : public MediaDownloadTest,
                             public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(MediaVerifyReplyTest, CountsAsSuccess) {
    const VerifyCase& c = GetParam();
    sim->Call([&](K4Module& m) {
        m.Settings().verifySupported = c.supported;
        m.Settings().verifyComplementMask = c.complementMask;
    });
    const std::vector<uint8_t> file = FileBytes(250, 8);
    ChooseBinFile(WriteBinFile("verify.bin", file));
    ChooseProgram();
    SetAutoReset(c.autoReset);
    window->answers.push_back(Dismiss());
    Click(IDC_BTN_START_DOWNLOAD);
    ASSERT_TRUE(WaitStatus(c.text, kTransferWait)) << Status();
    if (c.autoReset) {
        ASSERT_TRUE(WaitStatus("\r\n Module Reset Success!")) << Status();
    }
    ASSERT_EQ(window->BoxTexts().size(), 1u);
    EXPECT_EQ(window->BoxTexts()[0].toStdString(), kUpdated);
    EXPECT_EQ(Status().find("ERROR"), std::string::npos) << Status();
    if (c.supported) {
        // The module really sent those complements.
        std::vector<uint8_t> sent = Digest(Padded(file));
        for (size_t j = 0; j < sent.size(); ++j)
            if (c.complementMask & (1u << j))
                sent[j] = static_cast<uint8_t>(~sent[j]);
        EXPECT_TRUE(InOrder(Returned(), {"F5 E1 00 08 00 ", HexText(sent)}));
    } else {
        EXPECT_TRUE(InOrder(Returned(), {"Return data of command E1:\r\nF5 E1 00 00 01 "}));
    }
    if (!c.autoReset) {
        EXPECT_EQ(Status().find("F5 E0 "), std::string::npos) << Status();
    }
    ExpectStored(file, false);
    RoundTrip();
    EXPECT_EQ(ModuleDownload().resets, c.autoReset ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MediaVerifyReplyTest,
    ::testing::Values(
        VerifyCase{"AllComplemented", true, 0xFF, true, "\r\nVerify OK!\r\n"},
        VerifyCase{"SomeComplemented", true, 0x5A, true, "\r\nVerify OK!\r\n"},
        VerifyCase{"LastComplemented", true, 0x80, false, "\r\nVerify OK!\r\n"},
        VerifyCase{"NoSupportThenReset", false, 0, true, "\r\nNo support verify!\r\n"},
        VerifyCase{"NoSupportNoReset", false, 0, false, "\r\nNo support verify!\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k4::test
