#include "console/qt/text_fit.h"

#include <QComboBox>
#include <QLabel>
#include <algorithm>
#include <functional>

#include "console/control_ids.h"
#include "console/main_window_controls.h"

namespace k4 {

namespace {

QWidget* At(const std::map<int, QWidget*>& controls, int id) {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

}  // namespace

// Where the window's font is wider than a control's box, the control grows to show its whole
// text: to the right, or to the left for text aligned right. Controls beside it on its row that
// it would then reach move along by as much, so the row keeps its order and its gaps.
void FitText(QWidget* w, const DialogUnits& units) {
    const int grow = TextFitWidth(*w) - w->width();
    if (grow <= 0)
        return;
    const auto* label = qobject_cast<QLabel*>(w);
    const bool leftward = label && (label->alignment() & Qt::AlignRight);
    QRect r = w->geometry();
    if (leftward)
        r.setLeft(r.left() - grow);
    else
        r.setRight(r.right() + grow);

    const int minGap = units.X(2);
    // Moves w to r and pushes the controls it would come too close to on its row.
    std::function<void(QWidget*, const QRect&)> place = [&](QWidget* c, const QRect& to) {
        const QRect old = c->geometry();
        c->setGeometry(to);
        for (QObject* o : c->parentWidget()->children()) {
            auto* s = qobject_cast<QWidget*>(o);
            if (!s || s == c || s->isWindow())
                continue;
            const QRect g = s->geometry();
            if (g.bottom() < to.top() || g.top() > to.bottom())
                continue;  // another row
            if (!leftward && g.left() > old.right()) {
                const int shift = to.right() + std::min(g.left() - old.right(), minGap) - g.left();
                if (shift > 0)
                    place(s, g.translated(shift, 0));
            } else if (leftward && g.right() < old.left()) {
                const int shift = g.right() + std::min(old.left() - g.right(), minGap) - to.left();
                if (shift > 0)
                    place(s, g.translated(-shift, 0));
            }
        }
    };
    place(w, r);
}

void FitTextsToControls(QWidget& window, const std::map<int, QWidget*>& controls,
                        const DialogUnits& units) {
    for (const ControlSpec& entry : MainWindowControls()) {
        if (entry.kind != ControlKind::Static && entry.kind != ControlKind::PushButton &&
            entry.kind != ControlKind::CheckBox)
            continue;
        if (QWidget* w = entry.id != 0 ? At(controls, entry.id)
                                       : window.findChild<QWidget*>(QString::fromUtf8(entry.name)))
            FitText(w, units);
    }
}

// The LED controls stand in two rows of four columns under the Show Image group: a label, a
// list, a label or button, and a list or button that ends the row where the template ends it.
// A cell grown to show its text moves its column on both rows; what the rows would then reach
// past their end is taken from the lists of the second column, which are wider than their
// entries, and then from the last column, never below what a text needs.
void AlignLedRows(QWidget& window, const std::map<int, QWidget*>& controls,
                  const DialogUnits& units) {
    QWidget* rows[2][4] = {
        {window.findChild<QWidget*>(QStringLiteral("lblStartColor")),
         At(controls, IDC_COMBO_START_COLOR),
         window.findChild<QWidget*>(QStringLiteral("lblEndColor")),
         At(controls, IDC_COMBO_END_COLOR)},
        {window.findChild<QWidget*>(QStringLiteral("lblDisplayPeriod")),
         At(controls, IDC_COMBO_PERIOD), At(controls, IDC_BTN_LED_SEND),
         At(controls, IDC_BTN_LED_STOP)},
    };
    for (auto& row : rows)
        for (QWidget* w : row)
            if (!w)
                return;
    const ControlSpec* last = ControlSpecOf(IDC_BTN_LED_STOP);
    if (!last)
        return;
    const int rowEnd = units.X(last->x + last->cx);  // one past the rows' last pixel

    // The narrowest a cell may be: a text's width, or a list's shortest that shows its entries.
    const auto narrowest = [](QWidget* w) {
        if (auto* combo = qobject_cast<QComboBox*>(w))
            return std::min(w->width(), combo->minimumSizeHint().width());
        return std::max(TextFitWidth(*w), 1);
    };
    const auto widest = [&](int column) {
        return std::max(rows[0][column]->width(), rows[1][column]->width());
    };
    const int left = rows[0][0]->x();
    const int x1 = left + widest(0) + units.X(1);
    int listWidth = widest(1);
    const int minGap = units.X(2);
    // The room the last cells of the rows lack.
    const auto lack = [&](int listW) {
        int worst = 0;
        for (auto& row : rows) {
            const int x3 = rowEnd - row[3]->width();
            worst = std::max(worst, x1 + listW + minGap + row[2]->width() + minGap - x3);
        }
        return worst;
    };
    if (const int over = lack(listWidth); over > 0) {
        const int spare = listWidth - std::max(narrowest(rows[0][1]), narrowest(rows[1][1]));
        listWidth -= std::clamp(over, 0, spare);
    }
    const int x2 = x1 + listWidth + minGap;
    for (auto& row : rows) {
        row[0]->move(left, row[0]->y());
        row[1]->setGeometry(x1, row[1]->y(), listWidth, row[1]->height());
        row[2]->move(x2, row[2]->y());
        // The last cell ends the row; it gives up width only when the row still lacks room.
        int width = row[3]->width();
        const int room = rowEnd - (x2 + row[2]->width() + minGap);
        if (width > room)
            width = std::max(room, narrowest(row[3]));
        row[3]->setGeometry(rowEnd - width, row[3]->y(), width, row[3]->height());
    }
}

}  // namespace k4
