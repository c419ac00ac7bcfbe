// Dialog units: layouts are given in units of the dialog font (a quarter of its average
// character width across, an eighth of its height down) and turned into pixels here.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

namespace k4 {

// The 9-point font of the windows: SimSun when present, otherwise a font that shows Chinese.
QFont DialogFont();

class DialogUnits {
  public:
    DialogUnits(int baseX, int baseY) : m_nBaseX(baseX), m_nBaseY(baseY) {}
    // baseX: the average width of "A".."Z" "a".."z" (their advance / 52, rounded);
    // baseY: the font's height.
    static DialogUnits ForFont(const QFont& font);

    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }
    int X(int dlu) const { return MulDiv(dlu, m_nBaseX, 4); }
    int Y(int dlu) const { return MulDiv(dlu, m_nBaseY, 8); }
    QRect Rect(int x, int y, int cx, int cy) const { return {X(x), Y(y), X(cx), Y(cy)}; }
    QSize Size(int cx, int cy) const { return {X(cx), Y(cy)}; }

  private:
    // a * b / c rounded half away from zero.
    static int MulDiv(int a, int b, int c);

    int m_nBaseX;
    int m_nBaseY;
};

// Gives a top-level window the dialog font and a fixed client size in dialog units, without a
// sizing border or a maximise box.
void MakeFixedDialog(QWidget& dialog, const DialogUnits& du, int cx, int cy);

// Places a control at a rectangle in dialog units, relative to its parent's origin given in
// dialog units too. A drop-down list's height in a template includes its open list: it keeps
// the height of its closed box.
void PlaceControl(QWidget& control, const DialogUnits& du, int x, int y, int cx, int cy,
                  int originX = 0, int originY = 0);

// The width a label, push button or check box needs to show its whole text in its font, with
// the frame, indicator and margins its style draws around it; 0 for any other widget.
int TextFitWidth(const QWidget& control);
// The part of the control in which its style draws the text (the whole control for a label).
QRect TextRect(const QWidget& control);

}  // namespace k4
