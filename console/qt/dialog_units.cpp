/*
 * Supplies the dialog font and the conversion from dialog units to pixels, and places and measures
 * controls with them. A DialogUnits made from the font gives the base sizes that PlaceControl and
 * MakeFixedDialog scale by, so it should come from the font the controls really use. TextRect and
 * TextFitWidth ask the widget's own style about room for text.
 */
#include "console/qt/dialog_units.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <cmath>

namespace k4 {

QFont DialogFont() {
    const QStringList families = QFontDatabase::families();
    QString chosen;
    for (const QString& name : {QStringLiteral("SimSun"), QStringLiteral("宋体"),
                                QStringLiteral("NSimSun"), QStringLiteral("WenQuanYi Micro Hei")}) {
        if (families.contains(name, Qt::CaseInsensitive)) {
            chosen = name;
            break;
        }
    }
    // None of the preferred families is installed, so the first one that covers Simplified Chinese
    // is taken. If there is none either, QFont's default family stays.
    if (chosen.isEmpty()) {
        for (const QString& name : families) {
            if (QFontDatabase::writingSystems(name).contains(QFontDatabase::SimplifiedChinese)) {
                chosen = name;
                break;
            }
        }
    }
    QFont font;
    if (!chosen.isEmpty())
        font.setFamily(chosen);
    font.setPointSize(9);
    return font;
}

DialogUnits DialogUnits::ForFont(const QFont& font) {
    const QFontMetrics fm(font);
    const int advance = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Average width of the 52 letters, rounded: an advance of 338 gives 6.5 and so 7. The lower
    // bound of 1 keeps a degenerate font from collapsing every size to zero.
    const int baseX = std::max(1, static_cast<int>(std::lround(advance / 52.0)));
    const int baseY = std::max(1, fm.height());
    return {baseX, baseY};
}

// Rounds to nearest with halves away from zero, for a positive c: 7 * 6 / 4 is (42 + 2) / 4 = 11,
// and -7 gives -11. The product is formed in long long so that it can't overflow.
int DialogUnits::MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

void MakeFixedDialog(QWidget& dialog, const DialogUnits& du, int cx, int cy) {
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint);
    dialog.setFixedSize(du.Size(cx, cy));
}

void PlaceControl(QWidget& control, const DialogUnits& du, int x, int y, int cx, int cy,
                  int originX, int originY) {
    // Both ends are converted before subtracting, so the control lands on the same pixel as if
    // placed directly in the window. Converting x - originX could round differently.
    QRect r(du.X(x) - du.X(originX), du.Y(y) - du.Y(originY), du.X(cx), du.Y(cy));
    // The given cy is ignored for a combo box: its closed height comes from the style.
    if (auto* combo = qobject_cast<QComboBox*>(&control)) {
        combo->setMaxVisibleItems(30);
        r.setHeight(combo->sizeHint().height());
    }
    control.setGeometry(r);
}

namespace {

QStyleOptionButton ButtonOption(const QAbstractButton& button) {
    QStyleOptionButton opt;
    opt.initFrom(&button);
    opt.text = button.text();
    opt.rect = QRect(QPoint(0, 0), button.size());
    return opt;
}

}  // namespace

QRect TextRect(const QWidget& control) {
    if (auto* button = qobject_cast<const QPushButton*>(&control)) {
        const QStyleOptionButton opt = ButtonOption(*button);
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    }
    if (auto* box = qobject_cast<const QCheckBox*>(&control)) {
        const QStyleOptionButton opt = ButtonOption(*box);
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
    }
    // contentsRect() leaves out the frame but not QLabel's own margin.
    if (auto* label = qobject_cast<const QLabel*>(&control))
        return label->contentsRect().marginsRemoved(
            QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
    return QRect(QPoint(0, 0), control.size());
}

// Returns the width the control needs to show its text in full, or 0 when it has no text to fit.
int TextFitWidth(const QWidget& control) {
    QString text;
    int extra = 0;  // room the style wants beside the text
    if (auto* button = qobject_cast<const QPushButton*>(&control)) {
        text = button->text();
        const QStyleOptionButton opt = ButtonOption(*button);
        extra = 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, button);
    } else if (auto* box = qobject_cast<const QCheckBox*>(&control)) {
        text = box->text();
        extra = 2 * box->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, box);
    } else if (auto* label = qobject_cast<const QLabel*>(&control)) {
        text = label->text();
    } else {
        return 0;
    }
    if (text.isEmpty())
        return 0;
    const int textWidth = control.fontMetrics().horizontalAdvance(text);
    // Chrome is what the style takes at the present size. With text 60, extra 8, width 80 and a
    // text rectangle of 74, the result is 60 + 8 + 6 = 74.
    const int chrome = control.width() - TextRect(control).width();
    return textWidth + extra + chrome;
}

}  // namespace k4
