// The window shows the icon that is installed for the desktop menu.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "tests/window/window_support.h"

namespace k4::test {
namespace {

QImage Render(QSvgRenderer& svg, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    svg.render(&p);
    return image;
}

TEST(ToolIconTest, WindowIconIsTheInstalledIconAtEverySize) {
    QSvgRenderer installed(QStringLiteral(K4_SOURCE_DIR "/packaging/com.velmora.k4tool.svg"));
    ASSERT_TRUE(installed.isValid());
    ListedPortMap ports;
    TestWindow window(ports);
    const QIcon icon = window.windowIcon();
    for (int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        const QImage shown =
            icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(shown.size(), QSize(size, size));
        EXPECT_EQ(shown, Render(installed, size));
    }
}

}  // namespace
}  // namespace k4::test
