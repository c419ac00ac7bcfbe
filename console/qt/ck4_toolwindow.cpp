#include "console/qt/ck4_toolwindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <utility>

#include "console/control_ids.h"
#include "console/main_window_controls.h"
#include "console/qt/bmpbutton.h"
#include "console/qt/control_builder.h"
#include "console/qt/text_fit.h"

namespace k4 {

namespace {

const QEvent::Type kPortWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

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

    m_inputTimer.setSingleShot(true);
    connect(&m_inputTimer, &QTimer::timeout, this, &CK4_toolWindow::EndInputBlock);

    MainWindowWidgets widgets = BuildMainWindowControls(*this, m_units);
    m_controls = std::move(widgets.byId);
    m_pReturnLog = std::move(widgets.returnLog);
    m_pStatusLog = std::move(widgets.statusLog);
    m_pImage = widgets.image;
    m_flush.SetLogs(m_pReturnLog.get(), m_pStatusLog.get());
    FitTextsToControls(*this, m_controls, m_units);
    AlignLedRows(*this, m_controls, m_units);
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
    if (m_hold.Paused())
        qApp->removeEventFilter(this);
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
    m_flush.Stop();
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

// ---------------------------------------------------------------- the context menu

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
    // The tool's own timed frames wait out the pause as the operator's do: sent now, they would
    // replace the switch packet in the port's single write slot.
    if (m_hold.Hold(id))
        return;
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
    if (m_hold.BeginPause())
        qApp->installEventFilter(this);
    if (!m_inputTimer.isActive() || m_inputTimer.remainingTime() < milliseconds)
        m_inputTimer.start(milliseconds);
}

void CK4_toolWindow::EndInputBlock() {
    if (!m_hold.Paused())
        return;
    qApp->removeEventFilter(this);
    // What the pause held back, in the order it came.
    m_hold.EndPause([this](int event) {
        if (event == EventHold::kPortWake)
            TakePortWake();
        else if (IsTimerActive(event))
            CallLogic([event](CK4_toolDlg& dlg) { dlg.OnTimer(event); });
    });
}

bool CK4_toolWindow::eventFilter(QObject* watched, QEvent* e) {
    if (m_hold.Paused() && IsBlockedInput(e->type()) && watched->isWidgetType()) {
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

void CK4_toolWindow::TakePortWake() {
    // A hand-over runs to its end before the next is taken, unless it waits for a box
    // without an owner: the window is usable then, and a link re-opened meanwhile is served.
    if (!m_hold.TakesWake(!m_ownerless.empty()))
        return;  // taken when the running hand-over returns
    const bool outerFlushAtEnd = m_flush.DeferToWakeEnd(true);
    m_hold.RunHandOvers([this] {
        CallLogic([](CK4_toolDlg& dlg) { dlg.OnPortWake(); });
        return m_dlg != nullptr;
    });
    m_flush.DeferToWakeEnd(outerFlushAtEnd);
    m_flush.FlushDeferred();
}

bool CK4_toolWindow::event(QEvent* e) {
    if (e->type() == kPortWakeEvent) {
        if (!m_hold.Hold(EventHold::kPortWake))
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
