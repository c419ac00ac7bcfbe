#include "console/qt/ck4_toolwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <utility>

#include "console/control_ids.h"
#include "console/main_window_controls.h"
#include "console/qt/bmpbutton.h"

namespace k4 {

namespace {

const QEvent::Type kPortWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

QString Utf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string ToUtf8(const QString& s) {
    return s.toStdString();
}

bool IsBlockedInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString MenuTextForDisplay(const QString& text) {
    // "Name(&A)..." -> "&Name..." with the mnemonic moved onto the letter in the text.
    static const QRegularExpression trailing(QStringLiteral("\\(&(\\w)\\)"));
    const QRegularExpressionMatch m = trailing.match(text);
    if (!m.hasMatch())
        return text;
    QString shown = text;
    shown.remove(m.capturedStart(), m.capturedLength());
    const qsizetype at = shown.indexOf(m.captured(1), 0, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    shown.insert(at, QLatin1Char('&'));
    return shown;
}

CK4_toolWindow::CK4_toolWindow(const PortMap& portMap, QWidget* parent)
    : QDialog(parent), m_units(DialogUnits::ForFont(DialogFont())) {
    setObjectName(QStringLiteral("CK4_toolWindow"));
    setFont(DialogFont());
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(ToolIcon());
    // A fixed frame with caption, system menu and minimise box; no maximise box, no sizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(m_units.Size(kMainWindowWidth, kMainWindowHeight));
    // Run with exec(), as the program runs it, the window is modal to its (absent) parent only:
    // it blocks no other window, so a box without an owner (ShowApiFailure) stays usable beside
    // it, as a box without an owner window is beside a modal dialog on Windows.
    setWindowModality(Qt::WindowModal);

    m_pAboutAction = new QAction(MenuTextForDisplay(QString::fromUtf8(kAboutMenuText)), this);
    m_pAboutAction->setObjectName(QStringLiteral("actionAbout"));

    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &CK4_toolWindow::FlushView);
    m_inputTimer.setSingleShot(true);
    connect(&m_inputTimer, &QTimer::timeout, this, &CK4_toolWindow::EndInputBlock);

    BuildControls();
    FitTextsToControls();
    AlignLedRows();
    // Group frames start half a line below the box's top, with the title on the frame line.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 6px; padding: 0px 2px; }"
        "QGroupBox#grpDownload::title { subcontrol-position: top center; left: 0px; }"));

    m_dlg = std::make_unique<CK4_toolDlg>(*this, portMap, this);
    if (m_pImage)
        m_pImage->SetSource(&m_dlg->m_image);
    ConnectControls();
    CallLogic([](CK4_toolDlg& dlg) { dlg.OnInitDialog(); });
}

CK4_toolWindow::~CK4_toolWindow() {
    m_nLogicDepth = 0;
    ShutDown();
    if (m_bInputBlocked)
        qApp->removeEventFilter(this);
}

// ---------------------------------------------------------------- building

void CK4_toolWindow::BuildControls() {
    std::map<ControlGroup, QGroupBox*> groups;
    // Group boxes first: the controls inside them are their children.
    for (const ControlSpec& entry : MainWindowControls()) {
        if (entry.kind != ControlKind::GroupBox)
            continue;
        auto* box = new QGroupBox(Utf8(entry.text), this);
        box->setObjectName(QString::fromUtf8(entry.name));
        box->setAccessibleName(Utf8(entry.text));
        if (entry.style & CS_CENTER)
            box->setAlignment(Qt::AlignHCenter);
        PlaceControl(*box, m_units, entry.x, entry.y, entry.cx, entry.cy);
        for (ControlGroup g :
             {ControlGroup::ComPortInit, ControlGroup::Function, ControlGroup::Download,
              ControlGroup::ShowImage, ControlGroup::VantroDebug})
            if (GroupBoxSpec(g) == &entry)
                groups[g] = box;
    }

    std::vector<QWidget*> tabOrder;
    std::map<std::string, QWidget*> byName;  // controls with an id, by accessible name
    for (const ControlSpec& entry : MainWindowControls()) {
        if (entry.kind == ControlKind::GroupBox)
            continue;
        QWidget* parent = this;
        int ox = 0, oy = 0;
        if (entry.group != ControlGroup::None) {
            parent = groups.at(entry.group);
            const ControlSpec* g = GroupBoxSpec(entry.group);
            ox = g->x;
            oy = g->y;
        }
        const QString text = Utf8(entry.text);
        const bool right = (entry.style & CS_RIGHT) != 0;
        QWidget* w = nullptr;
        switch (entry.kind) {
            case ControlKind::Static: {
                auto* label = new QLabel(text, parent);
                label->setTextFormat(Qt::PlainText);
                label->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
                w = label;
                break;
            }
            case ControlKind::ComboBox: {
                auto* combo = new QComboBox(parent);
                combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
                w = combo;
                break;
            }
            case ControlKind::PushButton: {
                auto* button = new QPushButton(text, parent);
                button->setAutoDefault(false);
                button->setDefault(false);
                w = button;
                break;
            }
            case ControlKind::Edit: {
                auto* edit = new QLineEdit(parent);
                edit->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
                w = edit;
                break;
            }
            case ControlKind::LogEdit: {
                auto* log = new LogEdit(parent);
                log->setReadOnly(true);
                log->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                             Qt::TextSelectableByKeyboard);
                log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                log->setTabChangesFocus(true);
                log->setTabStopDistance(m_units.X(32));  // an edit's tab stops: 32 dialog units
                w = log;
                auto view = std::make_unique<LogView>(log);
                (entry.id == IDC_EDIT_RETURN ? m_pReturnLog : m_pStatusLog) = std::move(view);
                break;
            }
            case ControlKind::Progress: {
                auto* bar = new QProgressBar(parent);
                bar->setRange(0, 100);
                bar->setValue(0);
                bar->setTextVisible(false);
                w = bar;
                break;
            }
            case ControlKind::CheckBox:
                w = new QCheckBox(text, parent);
                break;
            case ControlKind::ImageView: {
                m_pImage = new CBmpButton(parent);
                m_pImage->setText(text);
                w = m_pImage;
                break;
            }
            case ControlKind::GroupBox:
                break;
        }
        if (entry.id != 0) {
            w->setObjectName(QStringLiteral("ctl%1").arg(entry.id));
            w->setProperty("controlId", entry.id);
            const QString name = QString::fromUtf8(entry.name);
            // A label's name is its text and a button's its caption, whatever they read now
            // ("Close", "OK", the count): an assistive tool hears the current text. What the
            // control is for goes into its description where the text does not say it.
            const bool textIsName =
                entry.kind == ControlKind::Static ||
                ((entry.kind == ControlKind::PushButton || entry.kind == ControlKind::CheckBox) &&
                 name == text);
            if (!textIsName)
                w->setAccessibleName(name);
            else if (name != text)
                w->setAccessibleDescription(name);
            m_controls[entry.id] = w;
            byName[entry.name] = w;
        } else {
            w->setObjectName(QString::fromUtf8(entry.name));
            w->setAccessibleName(text);
        }
        w->setEnabled((entry.style & CS_DISABLED) == 0);
        if (entry.style & CS_TABSTOP) {
            w->setFocusPolicy(Qt::StrongFocus);
            tabOrder.push_back(w);
        } else if (entry.kind == ControlKind::LogEdit) {
            w->setFocusPolicy(Qt::ClickFocus);
        } else if (entry.kind != ControlKind::Static && entry.kind != ControlKind::Progress) {
            w->setFocusPolicy(Qt::ClickFocus);
        }
        PlaceControl(*w, m_units, entry.x, entry.y, entry.cx, entry.cy, ox, oy);
    }

    // Labels name the control they stand beside.
    for (QLabel* label : findChildren<QLabel*>()) {
        auto it = byName.find(label->text().toStdString());
        if (it != byName.end() && it->second != label && !qobject_cast<QLabel*>(it->second))
            label->setBuddy(it->second);
    }
    if (QWidget* set = Control(IDC_BTN_SET_REGMODE))
        set->setAccessibleDescription(QStringLiteral("SetRegMode:"));

    // The port status label alone is red.
    if (QWidget* status = Control(IDC_LABEL_PORT_STATUS)) {
        QPalette pal = status->palette();
        pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
        status->setPalette(pal);
    }

    for (size_t i = 1; i < tabOrder.size(); ++i) QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

// Where the window's font is wider than a control's box, the control grows to show its whole
// text: to the right, or to the left for text aligned right. Controls beside it on its row that
// it would then reach move along by as much, so the row keeps its order and its gaps.
void CK4_toolWindow::FitText(QWidget* w) {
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

    const int minGap = m_units.X(2);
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

void CK4_toolWindow::FitTextsToControls() {
    for (const ControlSpec& entry : MainWindowControls()) {
        if (entry.kind != ControlKind::Static && entry.kind != ControlKind::PushButton &&
            entry.kind != ControlKind::CheckBox)
            continue;
        if (QWidget* w = entry.id != 0 ? Control(entry.id)
                                       : findChild<QWidget*>(QString::fromUtf8(entry.name)))
            FitText(w);
    }
}

// The LED controls stand in two rows of four columns under the Show Image group: a label, a
// list, a label or button, and a list or button that ends the row where the template ends it.
// A cell grown to show its text moves its column on both rows; what the rows would then reach
// past their end is taken from the lists of the second column, which are wider than their
// entries, and then from the last column, never below what a text needs.
void CK4_toolWindow::AlignLedRows() {
    QWidget* rows[2][4] = {
        {findChild<QWidget*>(QStringLiteral("lblStartColor")), Control(IDC_COMBO_START_COLOR),
         findChild<QWidget*>(QStringLiteral("lblEndColor")), Control(IDC_COMBO_END_COLOR)},
        {findChild<QWidget*>(QStringLiteral("lblDisplayPeriod")), Control(IDC_COMBO_PERIOD),
         Control(IDC_BTN_LED_SEND), Control(IDC_BTN_LED_STOP)},
    };
    for (auto& row : rows)
        for (QWidget* w : row)
            if (!w)
                return;
    const auto entryOf = [](int id) -> const ControlSpec* {
        for (const ControlSpec& c : MainWindowControls())
            if (c.id == id)
                return &c;
        return nullptr;
    };
    const ControlSpec* last = entryOf(IDC_BTN_LED_STOP);
    if (!last)
        return;
    const int rowEnd = m_units.X(last->x + last->cx);  // one past the rows' last pixel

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
    const int x1 = left + widest(0) + m_units.X(1);
    int listWidth = widest(1);
    const int minGap = m_units.X(2);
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

void CK4_toolWindow::ConnectControls() {
    for (const ControlSpec& entry : MainWindowControls()) {
        if (entry.id == 0)
            continue;
        const int id = entry.id;
        QWidget* w = Control(id);
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            connect(button, &QAbstractButton::clicked, this,
                    [this, id] { CallLogic([id](CK4_toolDlg& dlg) { dlg.OnCommand(id); }); });
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // activated: the operator's choice only; SetCurSel raises nothing.
            connect(combo, &QComboBox::activated, this,
                    [this, id] { CallLogic([id](CK4_toolDlg& dlg) { dlg.OnSelChange(id); }); });
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // Any change of the text but the program's own (SetWindowText blocks the signal):
            // typing, pasting, undo, and text set through the accessibility interface.
            connect(edit, &QLineEdit::textChanged, this,
                    [this, id] { CallLogic([id](CK4_toolDlg& dlg) { dlg.OnEditChange(id); }); });
        }
    }
}

// ---------------------------------------------------------------- logic calls and shutdown

template <class F>
void CK4_toolWindow::CallLogic(F&& f) {
    if (!m_dlg)
        return;
    ++m_nLogicDepth;
    struct Leave {
        CK4_toolWindow* w;
        ~Leave() {
            if (--w->m_nLogicDepth == 0 && w->m_bShutDownPending)
                w->ShutDown();
        }
    } leave{this};
    f(*m_dlg);
}

void CK4_toolWindow::ShutDown() {
    if (m_nLogicDepth > 0) {
        // A handler is still running (inside a box of its own): end when it returns.
        m_bShutDownPending = true;
        return;
    }
    m_bShutDownPending = false;
    for (auto& [id, timer] : m_timers) timer->stop();
    m_flushTimer.stop();
    if (m_pImage)
        m_pImage->SetSource(nullptr);
    m_dlg.reset();  // closes the port and ends its monitor
}

void CK4_toolWindow::done(int result) {
    QDialog::done(result);
    // Boxes without an owner go with the window: the handler waiting for one then returns.
    for (const QPointer<QDialog>& box : std::vector<QPointer<QDialog>>(m_ownerless))
        if (box)
            box->reject();
    ShutDown();
}

// ---------------------------------------------------------------- controls

QWidget* CK4_toolWindow::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

template <class W>
W* CK4_toolWindow::ControlAs(int id) const {
    return qobject_cast<W*>(Control(id));
}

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
            FitText(label);
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text() != t) {
            button->setText(t);
            FitText(button);
        }
    } else if (id == 0) {
        setWindowTitle(t);
    }
}

std::string CK4_toolWindow::GetWindowText(int id) const {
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
    return w && w->isEnabledTo(const_cast<CK4_toolWindow*>(this));
}

void CK4_toolWindow::ResetContent(int id) {
    if (auto* combo = ControlAs<QComboBox>(id)) {
        const QSignalBlocker block(combo);
        combo->clear();
    }
}

void CK4_toolWindow::AddString(int id, const std::string& text) {
    if (auto* combo = ControlAs<QComboBox>(id)) {
        const QSignalBlocker block(combo);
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
    return combo ? combo->currentIndex() : -1;
}

void CK4_toolWindow::SetCurSel(int id, int index) {
    if (auto* combo = ControlAs<QComboBox>(id)) {
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
}

std::string CK4_toolWindow::GetLBText(int id, int index) const {
    auto* combo = ControlAs<QComboBox>(id);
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
    if (auto* bar = ControlAs<QProgressBar>(id))
        bar->setRange(lo, std::max(lo, hi));
}

void CK4_toolWindow::SetProgressPos(int id, int pos) {
    if (auto* bar = ControlAs<QProgressBar>(id))
        bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

// ---------------------------------------------------------------- logs

void CK4_toolWindow::ScheduleFlush() {
    // Inside a port wake-up the view is brought up to date when the wake-up has been handled:
    // still once per event-loop turn, without a timer to start and stop for every reply.
    if (m_bFlushAtWakeEnd) {
        m_bFlushDeferred = true;
        return;
    }
    // A change of the operator's or a timer's goes to the view in this turn, even when the port
    // has a later flush scheduled.
    if (!m_flushTimer.isActive() || m_flushTimer.remainingTime() > 0)
        m_flushTimer.start(0);
}

// After a port wake-up: the view follows the port at most at the display's rate. Replies that
// come faster (a download answers hundreds a second) change the logs in between; each change
// would be laid out and painted for nothing.
void CK4_toolWindow::FlushAfterPortWake() {
    const auto since = std::chrono::steady_clock::now() - m_tLastFlush;
    if (since >= kPortViewInterval) {
        FlushView();
        return;
    }
    if (!m_flushTimer.isActive()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(kPortViewInterval - since);
        m_flushTimer.start(static_cast<int>(left.count()));
    }
}

void CK4_toolWindow::FlushView() {
    m_flushTimer.stop();
    m_tLastFlush = std::chrono::steady_clock::now();
    if (m_pReturnLog && m_pReturnLog->HasPending())
        m_pReturnLog->Flush();
    if (m_pStatusLog && m_pStatusLog->HasPending())
        m_pStatusLog->Flush();
}

void CK4_toolWindow::SetLogText(int id, std::string_view text) {
    if (LogView* log = Log(id)) {
        log->SetText(text);
        ScheduleFlush();
    }
}

void CK4_toolWindow::AppendLogText(int id, std::string_view text) {
    if (LogView* log = Log(id)) {
        log->Append(text);
        ScheduleFlush();
    }
}

void CK4_toolWindow::ScrollLogToTop(int id) {
    if (LogView* log = Log(id)) {
        log->ScrollToTop();
        ScheduleFlush();
    }
}

void CK4_toolWindow::ScrollLogToEnd(int id) {
    if (LogView* log = Log(id)) {
        log->ScrollToEnd();
        ScheduleFlush();
    }
}

void CK4_toolWindow::InvalidateImage() {
    if (m_pImage)
        m_pImage->update();
}

// ---------------------------------------------------------------- boxes and dialogs

int CK4_toolWindow::ExecModal(QDialog& dialog) {
    return dialog.exec();
}

int CK4_toolWindow::RunModal(QDialog& dialog) {
    FlushView();
    // Modal to the main window, its owner, and to nothing else.
    if (dialog.windowModality() == Qt::NonModal)
        dialog.setWindowModality(Qt::WindowModal);
    // The box's own event loop runs many turns: changes made meanwhile go by the timer.
    const bool atWakeEnd = std::exchange(m_bFlushAtWakeEnd, false);
    const int result = ExecModal(dialog);
    m_bFlushAtWakeEnd = atWakeEnd;
    return result;
}

int CK4_toolWindow::ExecOwnerless(QDialog& dialog) {
    dialog.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    m_ownerless.emplace_back(&dialog);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // The box's own event loop runs many turns: changes made meanwhile go by the timer.
    const bool atWakeEnd = std::exchange(m_bFlushAtWakeEnd, false);
    if (dialog.isVisible())
        loop.exec(QEventLoop::DialogExec);
    m_bFlushAtWakeEnd = atWakeEnd;
    std::erase_if(m_ownerless, [&](const QPointer<QDialog>& b) { return !b || b == &dialog; });
    return dialog.result();
}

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

int CK4_toolWindow::MessageBox(const std::string& text, const std::string& caption,
                               unsigned flags) {
    auto box = MakeMessageBox(this, text, caption, flags);
    RunModal(*box);
    return IDOK;
}

bool CK4_toolWindow::DoGetUserNumDialog(unsigned& number) {
    GetUserNum dialog(*this, this);
    if (RunModal(dialog) != QDialog::Accepted)
        return false;
    number = dialog.UserNum();
    return true;
}

bool CK4_toolWindow::DoSetBaudRateDialog(int& selectedIndex, bool& keepRate) {
    SetBaudRate dialog(this);
    if (RunModal(dialog) != QDialog::Accepted)
        return false;
    selectedIndex = dialog.SelectedIndex();
    keepRate = dialog.Forever();
    return true;
}

bool CK4_toolWindow::DoSetRegModeDialog(std::array<std::string, 6>& selections) {
    CSetRegModeDlg dialog(*this, this);
    if (RunModal(dialog) != QDialog::Accepted)
        return false;
    selections = dialog.Selections();
    return true;
}

bool CK4_toolWindow::DoFileDialog(const FileDialogSpec& request, std::string& path) {
    std::unique_ptr<QFileDialog> dialog = MakeFileDialog(this, request);
    if (RunModal(*dialog) != QDialog::Accepted)
        return false;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return false;
    path = QFile::encodeName(files.first()).toStdString();
    return true;
}

void CK4_toolWindow::DoAboutBox() {
    CAboutDlg dialog(this);
    RunModal(dialog);
}

QAction* CK4_toolWindow::ExecPopup(QMenu& menu, const QPoint& globalPos) {
    return menu.exec(globalPos);
}

void CK4_toolWindow::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.addAction(m_pAboutAction);
    if (ExecPopup(menu, e->globalPos()) == m_pAboutAction)
        CallLogic([](CK4_toolDlg& dlg) { dlg.OnSysCommand(ID_ABOUT_BOX); });
    e->accept();
}

// ---------------------------------------------------------------- timers and pauses

void CK4_toolWindow::SetTimer(int id, int milliseconds) {
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("timer%1").arg(id));
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimerTick(id); });
    }
    // Like a window timer: repeating until killed; setting it again restarts it.
    timer->start(std::max(0, milliseconds));
}

void CK4_toolWindow::KillTimer(int id) {
    auto it = m_timers.find(id);
    if (it != m_timers.end())
        it->second->stop();
}

void CK4_toolWindow::OnTimerTick(int id) {
    if (m_bInputBlocked) {
        // The tool's own timed frames wait out the pause as the operator's do: sent now, they
        // would replace the switch packet in the port's single write slot.
        if (std::find(m_held.begin(), m_held.end(), id) == m_held.end())
            m_held.push_back(id);
        return;
    }
    CallLogic([id](CK4_toolDlg& dlg) { dlg.OnTimer(id); });
}

bool CK4_toolWindow::IsTimerActive(int id) const {
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

void CK4_toolWindow::Pause(int milliseconds) {
    // The window keeps painting; the operator's input, the window timers and the port's
    // hand-overs (whose replies may send follow-up commands) wait until the pause is over.
    FlushView();
    if (milliseconds <= 0)
        return;
    if (!m_bInputBlocked) {
        m_bInputBlocked = true;
        qApp->installEventFilter(this);
    }
    if (!m_inputTimer.isActive() || m_inputTimer.remainingTime() < milliseconds)
        m_inputTimer.start(milliseconds);
}

void CK4_toolWindow::EndInputBlock() {
    if (!m_bInputBlocked)
        return;
    m_bInputBlocked = false;
    qApp->removeEventFilter(this);
    // What the pause held back, in the order it came.
    std::vector<int> held;
    held.swap(m_held);
    for (int h : held) {
        if (m_bInputBlocked) {  // a handler paused again: the rest waits for that pause
            m_held.push_back(h);
            continue;
        }
        if (h == kHeldPortWake)
            TakePortWake();
        else if (IsTimerActive(h))
            CallLogic([h](CK4_toolDlg& dlg) { dlg.OnTimer(h); });
    }
}

bool CK4_toolWindow::eventFilter(QObject* watched, QEvent* e) {
    if (m_bInputBlocked && IsBlockedInput(e->type()) && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w == this || w->window() == this)
            return true;
    }
    return QDialog::eventFilter(watched, e);
}

// ---------------------------------------------------------------- keys, port, show

void CK4_toolWindow::keyPressEvent(QKeyEvent* e) {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const bool plain = e->modifiers() == Qt::NoModifier ||
                       (e->modifiers() == Qt::KeypadModifier && e->key() == Qt::Key_Enter);
    if (enter && plain) {
        QWidget* focus = focusWidget();
        if (m_pReturnLog && (focus == m_pReturnLog->Edit() || focus == m_pStatusLog->Edit())) {
            e->accept();  // the multi-line logs keep their Enter
            return;
        }
        if (auto* button = qobject_cast<QPushButton*>(focus)) {
            if (button->isEnabled())
                button->click();
            e->accept();
            return;
        }
        accept();  // the dialog's default: Enter ends it
        return;
    }
    QDialog::keyPressEvent(e);
}

void CK4_toolWindow::PortsChanged() {
    CallLogic([](CK4_toolDlg& dlg) { dlg.OnPortsChanged(); });
}

void CK4_toolWindow::WakeOwner() {
    QCoreApplication::postEvent(this, new QEvent(kPortWakeEvent));
}

void CK4_toolWindow::ShowApiFailure(const std::string& text) {
    FlushView();
    // No owner: the main window stays usable while the box is up, and the caller (Open, or
    // the monitor through its hand-over) waits until the operator dismisses it.
    auto box = MakeMessageBox(nullptr, text, "Application Error", MB_ICONERROR);
    box->setObjectName(QStringLiteral("ApplicationError"));
    ExecOwnerless(*box);
}

void CK4_toolWindow::TakePortWake() {
    // A hand-over runs to its end before the next is taken, unless it waits for a box
    // without an owner: the window is usable then, and a link re-opened meanwhile is served.
    if (m_bInPortWake && m_ownerless.empty()) {
        m_bWakeAgain = true;  // taken when the running hand-over returns
        return;
    }
    const bool outer = m_bInPortWake;
    const bool outerFlushAtEnd = m_bFlushAtWakeEnd;
    m_bInPortWake = true;
    m_bFlushAtWakeEnd = true;
    do {
        m_bWakeAgain = false;
        CallLogic([](CK4_toolDlg& dlg) { dlg.OnPortWake(); });
    } while (m_bWakeAgain && m_dlg);
    m_bInPortWake = outer;
    m_bFlushAtWakeEnd = outerFlushAtEnd;
    if (!m_bFlushAtWakeEnd && std::exchange(m_bFlushDeferred, false))
        FlushAfterPortWake();
}

bool CK4_toolWindow::event(QEvent* e) {
    if (e->type() == kPortWakeEvent) {
        if (m_bInputBlocked) {
            if (std::find(m_held.begin(), m_held.end(), kHeldPortWake) == m_held.end())
                m_held.push_back(kHeldPortWake);
            return true;
        }
        TakePortWake();
        return true;
    }
    return QDialog::event(e);
}

void CK4_toolWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (!m_bFocusSet) {
        m_bFocusSet = true;
        // The first control of the tab order takes the focus.
        if (QWidget* first = Control(IDC_COMBO_PORT))
            first->setFocus(Qt::TabFocusReason);
    }
}

}  // namespace k4
