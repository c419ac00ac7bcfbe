// The image view: an owner-drawn button (control 1034) that shows the kept capture 1:1 in its
// top-left corner and paints nothing else.
#pragma once

#include <QAbstractButton>

namespace k4 {

class ImageCapture;

class CBmpButton : public QAbstractButton {
    Q_OBJECT

  public:
    explicit CBmpButton(QWidget* parent = nullptr);

    // The capture to draw; it must outlive the view or be replaced first (null: draw nothing).
    void SetSource(ImageCapture* source);
    ImageCapture* Source() const { return m_pSource; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ImageCapture* m_pSource = nullptr;
};

}  // namespace k4
