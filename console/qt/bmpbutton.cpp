/*
 * Paints the picture held by a borrowed ImageCapture, asked for afresh on each paint, and draws
 * nothing while that is missing, invalid or short of pixels.
 */
#include "console/qt/bmpbutton.h"

#include <QImage>
#include <QPainter>

#include "console/control_ids.h"
#include "console/image_capture.h"

namespace k4 {

CBmpButton::CBmpButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("IDC_IMAGE"));
    setProperty("controlId", static_cast<int>(IDC_IMAGE));
    setAccessibleName(QStringLiteral("Image"));
}

void CBmpButton::SetSource(ImageCapture* source) {
    m_pSource = source;
    update();
}

void CBmpButton::paintEvent(QPaintEvent*) {
    if (!m_pSource)
        return;
    m_pSource->DrawFill();
    const CapturedImage& image = m_pSource->Captured();
    if (!image.valid || image.width <= 0 || image.height <= 0)
        return;
    // Widening to size_t first keeps the product from overflowing int. The QImage below only wraps
    // the buffer, so too few pixels would be read past their end.
    if (image.pixels.size() < static_cast<size_t>(image.width) * image.height)
        return;
    // One grey byte per pixel, rows of width bytes, the first row received at the bottom.
    const QImage rows(image.pixels.data(), image.width, image.height, image.width,
                      QImage::Format_Grayscale8);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), rows.mirrored(false, true));
}

}  // namespace k4
