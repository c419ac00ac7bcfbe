// The main window on Qt: shows the controls of the tool, forwards the operator's events to the
// console logic (CK4_toolDlg) and carries out what the logic asks of its window (IDlgHost). It
// also receives the port's wake-ups (IPortOwner) and hands them to the logic on the
// user-interface thread. The controls are made in control_builder.cpp and fitted to their
// texts in text_fit.cpp; window_host.cpp carries out IDlgHost, window_boxes.cpp runs the boxes,
// LogFlush paces the logs and EventHold decides when a timer tick or a port wake-up is taken.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/ck4_tooldlg.h"
#include "console/event_hold.h"
#include "console/host.h"
#include "console/qt/dialog_units.h"
#include "console/qt/dialogs.h"
#include "console/qt/log_flush.h"
#include "console/qt/log_view.h"
#include "serial/port_map.h"
#include "serial/serialport.h"

class QAction;
class QMenu;

namespace k4 {

class CBmpButton;

// A menu text with a trailing mnemonic in parentheses, "About X(&A)...", as shown in a Qt menu:
// "&About X..." (the letter keeps its mnemonic, the parentheses go).
QString MenuTextForDisplay(const QString& text);

class CK4_toolWindow : public QDialog, public IDlgHost, public IPortOwner, public ModalRunner {
    Q_OBJECT

  public:
    explicit CK4_toolWindow(const PortMap& portMap, QWidget* parent = nullptr);
    ~CK4_toolWindow() override;

    // --- IDlgHost
    void SetWindowText(int id, const std::string& text) override;
    std::string GetWindowText(int id) const override;
    void EnableWindow(int id, bool enable) override;
    bool IsWindowEnabled(int id) const override;
    void ResetContent(int id) override;
    void AddString(int id, const std::string& text) override;
    int GetCount(int id) const override;
    int GetCurSel(int id) const override;
    void SetCurSel(int id, int index) override;
    std::string GetLBText(int id, int index) const override;
    bool GetCheck(int id) const override;
    void SetCheck(int id, bool checked) override;
    void SetProgressRange(int id, int lo, int hi) override;
    void SetProgressPos(int id, int pos) override;
    void SetLogText(int id, std::string_view text) override;
    void AppendLogText(int id, std::string_view text) override;
    void ScrollLogToTop(int id) override;
    void ScrollLogToEnd(int id) override;
    void InvalidateImage() override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    bool DoGetUserNumDialog(unsigned& number) override;
    bool DoSetBaudRateDialog(int& selectedIndex, bool& keepRate) override;
    bool DoSetRegModeDialog(std::array<std::string, 6>& selections) override;
    bool DoFileDialog(const FileDialogSpec& request, std::string& path) override;
    void DoAboutBox() override;
    void SetTimer(int id, int milliseconds) override;
    void KillTimer(int id) override;
    void Pause(int milliseconds) override;

    // --- IPortOwner
    void WakeOwner() override;  // any thread
    void ShowApiFailure(const std::string& text) override;
    // The window ignores WM_PORT_WRITTEN: it takes it with the reply that follows.
    bool WakeForWritten() const override { return false; }

    // --- ModalRunner: every box and dialog of the window runs through here. They are modal to
    // the main window only, as a dialog with an owner is: a box without an owner (below)
    // stays usable beside them.
    int ExecModal(QDialog& dialog) override;
    // Runs a box that has no owner: shown beside the main window, which stays usable, while
    // the caller waits until the operator dismisses it (a nested event loop). Returns the
    // box's result.
    virtual int ExecOwnerless(QDialog& dialog);

    // Selects the entry "COM<n>" (any case) of the PortNumber list, as --port does at start.
    // False when the list has no such entry: the selection then stays.
    bool SelectPortByName(const std::string& name);

    // The logic; null once the window has ended.
    CK4_toolDlg* Logic() const { return m_dlg.get(); }
    // The control with this id (nullptr for an unknown id).
    QWidget* Control(int id) const;
    const DialogUnits& Units() const { return m_units; }
    // The entry "About Velmora_ComTool(&A)..." of the window's context menu, which Qt shows as
    // "About Velmora_ComTool..." with A as its mnemonic.
    QAction* AboutAction() const { return m_pAboutAction; }
    // Operator input is held back for a while after a pause request.
    bool InputBlocked() const { return m_hold.Paused(); }
    // Applies the gathered log changes now (otherwise done once per event-loop turn).
    void FlushView() { m_flush.Flush(); }
    bool IsTimerActive(int id) const;
    // Serial devices may have come or gone: the port list is read again.
    void PortsChanged();

    static constexpr const char* kCaption = "VelmoraComTool_V3.8.1";
    static constexpr const char* kAboutMenuText = "About Velmora_ComTool(&A)...";

  protected:
    // Shows the context menu and returns the chosen action (tests answer it).
    virtual QAction* ExecPopup(QMenu& menu, const QPoint& globalPos);

    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void showEvent(QShowEvent* e) override;

  public:
    void done(int result) override;

  private:
    void ConnectControls();
    template <class F>
    void CallLogic(F&& f);
    void ShutDown();
    int RunModal(QDialog& dialog);
    LogView* Log(int id);
    const LogView* Log(int id) const;
    template <class W>
    W* ControlAs(int id) const;
    void EndInputBlock();
    void OnTimerTick(int id);
    void TakePortWake();

    DialogUnits m_units;
    std::map<int, QWidget*> m_controls;
    std::unique_ptr<LogView> m_pReturnLog;  // 1007
    std::unique_ptr<LogView> m_pStatusLog;  // 1009
    CBmpButton* m_pImage = nullptr;
    QAction* m_pAboutAction = nullptr;
    LogFlush m_flush;
    QTimer m_inputTimer;
    // Timer ticks and port wake-ups during a pause, and wake-ups during a hand-over.
    EventHold m_hold;
    std::vector<QPointer<QDialog>> m_ownerless;  // boxes without an owner that stand now
    std::map<int, QTimer*> m_timers;
    bool m_bFocusSet = false;

    int m_nLogicDepth = 0;
    bool m_bShutDownPending = false;

    std::unique_ptr<CK4_toolDlg> m_dlg;
};

}  // namespace k4
