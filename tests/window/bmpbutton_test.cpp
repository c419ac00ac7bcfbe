// Qt's keyword macros (`forever` among them) would clash with names in the plain headers.
#define QT_NO_KEYWORDS

#include "console/qt/bmpbutton.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include "tests/console/image_fixture.h"

namespace k4::test {
namespace {

void EnsureApplication() {
    if (qApp)
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "image_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

class BmpViewTest : public ImageTest {
  protected:
    void SetUp() override {
        EnsureApplication();
        ImageTest::SetUp();
    }
    // The grey level at column x, row y counted from the top of the picture as shown.
    static int ShownGrey(const std::vector<uint8_t>& px, int width, int height, int x, int y) {
        return px[static_cast<size_t>(height - 1 - y) * width + x];
    }
};

TEST_F(BmpViewTest, QtsBmpReaderDecodesTheSavedFileBottomUp) {
    const int w = 12, h = 8;  // not square, so that rows and columns cannot be confused
    const auto px = Capture(3, 2, 5);
    const auto captured = Save("capture.BMP");
    cs.image.DrawFill();
    const auto drawn = Save("drawn.BMP");
    for (const std::string& path : {captured, drawn}) {
        SCOPED_TRACE(path);
        QImage img;
        ASSERT_TRUE(img.load(QString::fromStdString(path), "BMP"));
        ASSERT_EQ(img.width(), w);
        ASSERT_EQ(img.height(), h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QRgb c = img.pixel(x, y);
                const int g = ShownGrey(px, w, h, x, y);
                ASSERT_EQ(qRed(c), g) << x << "," << y;
                ASSERT_EQ(qGreen(c), g);
                ASSERT_EQ(qBlue(c), g);
            }
        }
    }
}

TEST_F(BmpViewTest, ThePaintShowsThePictureAtTheTopLeftAndFillsTheRecord) {
    CBmpButton view;
    view.resize(64, 48);
    view.SetSource(&cs.image);
    EXPECT_EQ(view.property("controlId").toInt(), IDC_IMAGE);
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Image"));
    const QImage blank = view.grab().toImage();

    const int w = 12, h = 8;
    const auto px = Capture(3, 2, 7);
    // Not painted since the capture: a save carries the capture's values.
    EXPECT_EQ(LeU32(ReadWhole(Save("before.bmp")), 38), 3840u);

    const QImage shown = view.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(64, 48));
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (x < w && y < h) {
                const int g = ShownGrey(px, w, h, x, y);
                ASSERT_EQ(shown.pixel(x, y), qRgb(g, g, g)) << x << "," << y;
            } else {
                ASSERT_EQ(shown.pixel(x, y), blank.pixel(x, y))
                    << "painted outside " << x << "," << y;
            }
        }
    }

    // The paint ran DrawFill on the record a later save writes.
    const auto f = ReadWhole(Save("after.bmp"));
    ASSERT_EQ(f.size(), 1078u + 96u);
    EXPECT_EQ(LeU32(f, 18), 12u);
    EXPECT_EQ(LeU32(f, 38), 12u);
    EXPECT_EQ(LeU32(f, 42), 12u);
    EXPECT_EQ(LeU32(f, 46), 256u);
    EXPECT_EQ(LeU32(f, 2), 1078u + 96u);
}

TEST_F(BmpViewTest, NothingIsDrawnWithoutACapture) {
    CBmpButton view;
    view.resize(32, 32);
    const QImage unset = view.grab().toImage();
    view.SetSource(&cs.image);
    EXPECT_EQ(view.grab().toImage(), unset);
    Feed(ImageReply(4, 4, 8, {}));  // a failed capture draws nothing either
    EXPECT_EQ(view.grab().toImage(), unset);
}

}  // namespace
}  // namespace k4::test
