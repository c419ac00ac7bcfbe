#include "console/qt/dialog_units.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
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
    const int baseX = std::max(1, static_cast<int>(std::lround(advance / 52.0)));
    const int baseY = std::max(1, fm.height());
    return {baseX, baseY};
}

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
    QRect r(du.X(x) - du.X(originX), du.Y(y) - du.Y(originY), du.X(cx), du.Y(cy));
    if (auto* combo = qobject_cast<QComboBox*>(&control)) {
        combo->setMaxVisibleItems(30);
        r.setHeight(combo->sizeHint().height());
    }
    control.setGeometry(r);
}

}  // namespace k4
