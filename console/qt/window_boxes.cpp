// The main window's boxes and dialogs: modal to the main window, or without an owner.
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "console/qt/ck4_toolwindow.h"

namespace k4 {

int CK4_toolWindow::ExecModal(QDialog& dialog) {
    return dialog.exec();
}

int CK4_toolWindow::RunModal(QDialog& dialog) {
    m_flush.Flush();
    // Modal to the main window, its owner, and to nothing else.
    if (dialog.windowModality() == Qt::NonModal)
        dialog.setWindowModality(Qt::WindowModal);
    // The box's own event loop runs many turns: changes made meanwhile go by the timer.
    const bool atWakeEnd = m_flush.DeferToWakeEnd(false);
    const int result = ExecModal(dialog);
    m_flush.DeferToWakeEnd(atWakeEnd);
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
    const bool atWakeEnd = m_flush.DeferToWakeEnd(false);
    if (dialog.isVisible())
        loop.exec(QEventLoop::DialogExec);
    m_flush.DeferToWakeEnd(atWakeEnd);
    std::erase_if(m_ownerless, [&](const QPointer<QDialog>& b) { return !b || b == &dialog; });
    return dialog.result();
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

void CK4_toolWindow::ShowApiFailure(const std::string& text) {
    m_flush.Flush();
    // No owner: the main window stays usable while the box is up, and the caller (Open, or
    // the monitor through its hand-over) waits until the operator dismisses it.
    auto box = MakeMessageBox(nullptr, text, "Application Error", MB_ICONERROR);
    box->setObjectName(QStringLiteral("ApplicationError"));
    ExecOwnerless(*box);
}

}  // namespace k4
