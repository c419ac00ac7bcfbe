// The main window's side of IDlgHost: the logic's reads and writes of the controls, on Qt.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>

#include "console/control_ids.h"
#include "console/qt/bmpbutton.h"
#include "console/qt/ck4_toolwindow.h"
#include "console/qt/text_fit.h"

namespace k4 {

namespace {

QString Utf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string ToUtf8(const QString& s) {
    return s.toStdString();
}

}  // namespace

// An unknown id gives null, which qobject_cast passes on, so the accessors below do nothing or
// return an empty value for it.
QWidget* CK4_toolWindow::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

template <class W>
W* CK4_toolWindow::ControlAs(int id) const {
    return qobject_cast<W*>(Control(id));
}

// The two logs are reached through their LogView, not the widget, so that changes are gathered.
// Null tells callers the id is no log.
LogView* CK4_toolWindow::Log(int id) {
    if (id == IDC_EDIT_RETURN)
        return m_pReturnLog.get();
    if (id == IDC_EDIT_STATUS)
        return m_pStatusLog.get();
    return nullptr;
}

const LogView* CK4_toolWindow::Log(int id) const {
    return const_cast<CK4_toolWindow*>(this)->Log(id);
}

// Logs are sorted out first because their text has to go through the gathering; the rest is chosen
// by widget type. Id 0 means the window title and is tried last.
void CK4_toolWindow::SetWindowText(int id, const std::string& text) {
    if (Log(id)) {
        SetLogText(id, text);
        return;
    }
    const QString t = Utf8(text);
    QWidget* w = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // Unchanged text keeps the operator's cursor; the program's change is not an edit.
        if (edit->text() == t)
            return;
        const QSignalBlocker block(edit);
        edit->setText(t);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text() != t) {
            label->setText(t);
            // FitText only grows a control, so a shorter text later leaves the wider box as it is.
            FitText(label, m_units);
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text() != t) {
            button->setText(t);
            FitText(button, m_units);
        }
    } else if (id == 0) {
        setWindowTitle(t);
    }
}

std::string CK4_toolWindow::GetWindowText(int id) const {
    // Text() applies pending changes before it reads, so a line appended just now is included.
    // That changes the view, hence the cast.
    if (const LogView* log = Log(id))
        return const_cast<LogView*>(log)->Text();
    QWidget* w = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return ToUtf8(edit->text());
    if (auto* label = qobject_cast<QLabel*>(w))
        return ToUtf8(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return ToUtf8(button->text());
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return ToUtf8(combo->currentText());
    if (id == 0)
        return ToUtf8(windowTitle());
    return {};
}

void CK4_toolWindow::EnableWindow(int id, bool enable) {
    if (QWidget* w = Control(id))
        w->setEnabled(enable);
}

bool CK4_toolWindow::IsWindowEnabled(int id) const {
    QWidget* w = Control(id);
    // Asks up to the main window only: a disabled group box counts, the window's own state does
    // not.
    return w && w->isEnabledTo(const_cast<CK4_toolWindow*>(this));
}

void CK4_toolWindow::ResetContent(int id) {
    if (auto* combo = ControlAs<QComboBox>(id)) {
        // Signals are blocked so that a refill by the program does not look like a choice by the
        // operator.
        const QSignalBlocker block(combo);
        combo->clear();
    }
}

void CK4_toolWindow::AddString(int id, const std::string& text) {
    if (auto* combo = ControlAs<QComboBox>(id)) {
        const QSignalBlocker block(combo);
        // Must be read before addItem: Qt selects the first item put into an empty list by itself.
        // Later items leave the selection alone.
        const bool first = combo->count() == 0;
        combo->addItem(Utf8(text));
        // A new list shows no selection until one is made.
        if (first)
            combo->setCurrentIndex(-1);
    }
}

int CK4_toolWindow::GetCount(int id) const {
    auto* combo = ControlAs<QComboBox>(id);
    return combo ? combo->count() : 0;
}

int CK4_toolWindow::GetCurSel(int id) const {
    auto* combo = ControlAs<QComboBox>(id);
    // -1 stands both for no selection and for an id that is no list.
    return combo ? combo->currentIndex() : -1;
}

void CK4_toolWindow::SetCurSel(int id, int index) {
    if (auto* combo = ControlAs<QComboBox>(id)) {
        const QSignalBlocker block(combo);
        // An index outside the list clears the selection: with 3 entries, 2 selects the last and 3
        // gives -1.
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
}

std::string CK4_toolWindow::GetLBText(int id, int index) const {
    auto* combo = ControlAs<QComboBox>(id);
    // Takes the -1 of GetCurSel as it comes and returns an empty string.
    if (!combo || index < 0 || index >= combo->count())
        return {};
    return ToUtf8(combo->itemText(index));
}

bool CK4_toolWindow::GetCheck(int id) const {
    auto* box = ControlAs<QCheckBox>(id);
    return box && box->isChecked();
}

void CK4_toolWindow::SetCheck(int id, bool checked) {
    if (auto* box = ControlAs<QCheckBox>(id)) {
        const QSignalBlocker block(box);
        box->setChecked(checked);
    }
}

void CK4_toolWindow::SetProgressRange(int id, int lo, int hi) {
    // A reversed range collapses to its low end: 10 to 0 becomes 10 to 10.
    if (auto* bar = ControlAs<QProgressBar>(id))
        bar->setRange(lo, std::max(lo, hi));
}

void CK4_toolWindow::SetProgressPos(int id, int pos) {
    // QProgressBar ignores a value outside its range, so the position is clamped: 120 in a range
    // of 0 to 100 fills the bar. Set the range first, as the limits are read here.
    if (auto* bar = ControlAs<QProgressBar>(id))
        bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

void CK4_toolWindow::SetLogText(int id, std::string_view text) {
    if (LogView* log = Log(id)) {
        // Replaces what is still pending too, so appends made earlier in the same turn are
        // dropped. Nothing shows until the scheduled flush.
        log->SetText(text);
        m_flush.Schedule();
    }
}

void CK4_toolWindow::AppendLogText(int id, std::string_view text) {
    if (LogView* log = Log(id)) {
        // After a SetLogText in the same turn this extends the new text, and both reach the edit
        // in one step.
        log->Append(text);
        m_flush.Schedule();
    }
}

void CK4_toolWindow::ScrollLogToTop(int id) {
    if (LogView* log = Log(id)) {
        // Only the latest scroll request survives until the flush, which scrolls after the text is
        // in place.
        log->ScrollToTop();
        m_flush.Schedule();
    }
}

void CK4_toolWindow::ScrollLogToEnd(int id) {
    if (LogView* log = Log(id)) {
        log->ScrollToEnd();
        m_flush.Schedule();
    }
}

void CK4_toolWindow::InvalidateImage() {
    // update() queues a repaint, so several calls in one turn may end in a single paint.
    if (m_pImage)
        m_pImage->update();
}

// Selects the first entry equal to the name, ignoring case and blanks round the wanted name: "
// com3 " finds "COM3". Without a match the selection stays as it was. SetCurSel blocks the list's
// signals, so a caller that needs a reaction must act on the result.
bool CK4_toolWindow::SelectPortByName(const std::string& name) {
    const QString wanted = Utf8(name).trimmed();
    for (int i = 0; i < GetCount(IDC_COMBO_PORT); ++i) {
        if (Utf8(GetLBText(IDC_COMBO_PORT, i)).compare(wanted, Qt::CaseInsensitive) == 0) {
            SetCurSel(IDC_COMBO_PORT, i);
            return true;
        }
    }
    return false;
}

}  // namespace k4
