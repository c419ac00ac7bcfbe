// The fingerprint image and the bin file download end to end: the window's controls, the real
// port with its monitor thread, and the simulated module's replies and stored bytes.
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "image/image_capture.h"
#include "tests/e2e/image_download_fixture.h"

namespace k4::test {
namespace {

using namespace std::chrono_literals;

// ------------------------------------------------------------------------------------ image

class ImageTest : public SimWindowTest {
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

class ImageSizeTest : public ImageTest, public ::testing::WithParamInterface<ImageSize> {};

TEST_P(ImageSizeTest, CaptureIsShownAndSavedAsTheModuleSentIt) {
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

INSTANTIATE_TEST_SUITE_P(Sizes, ImageSizeTest,
                         ::testing::Values(ImageSize{160, 160}, ImageSize{360, 360}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST_F(ImageTest, PictureSurvivesALaterCommand) {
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

class FailedCaptureTest : public ImageTest, public ::testing::WithParamInterface<FailedCapture> {};

TEST_P(FailedCaptureTest, IsReportedAndKeepsThePreviousPicture) {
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
    Failures, FailedCaptureTest,
    ::testing::Values(FailedCapture{"NoFingerTimesOut", false, -1, "\r\nTime out !"},
                      FailedCapture{"TimeOutCode", true, 0x08, "\r\nTime out !"},
                      FailedCapture{"FailingCode", true, 0x01, "\r\ncollect falied !"},
                      FailedCapture{"OtherFailingCode", true, 0x02, "\r\ncollect falied !"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTest, FirstImageHeaderAfterAnyMatchIsDropped) {
    Click(IDC_BTN_MATCH_ANY);
    ASSERT_TRUE(WaitStatus("The number of user is: 1")) << Status();
    ASSERT_EQ(window->Logic()->m_bMatchAnyPending, 1u);

    // No finger: the image reply is its header alone, which the match leaves to be dropped.
    sim->SetFinger(SimFinger::NoFinger());
    Click(IDC_BTN_GET_IMAGE);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Returned().find("Return data of command 24:") != std::string::npos; },
        kReplyWait))
        << Returned();
    EXPECT_TRUE(InOrder(Returned(), {"Return data of command 24:\r\nF5 24 28 28 08 "}));
    EXPECT_EQ(window->Logic()->m_bMatchAnyPending, 0u);
    EXPECT_EQ(window->Logic()->m_nRxCount, 0u);
    // The status log has the command and "Collecting" only: no text for the dropped reply.
    EXPECT_EQ(Status(),
              "Send commands:\r\n\tF5 24 00 00 00 00 24 F5 \r\nCollecting the fingerprint...\r\n");

    // The next image reply is handled again.
    Click(IDC_BTN_GET_IMAGE);
    ASSERT_TRUE(WaitStatus("\r\nTime out !")) << Status();
    sim->SetFinger(SimFinger::OfUser(1));
    const std::vector<uint8_t> pixels = ModulePixels();
    Capture();
    ExpectViewShows(pixels, 160, 160);
}

}  // namespace
}  // namespace k4::test
