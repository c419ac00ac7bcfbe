// The small modal dialogs of the main window: the About box, the user number dialog, the baud
// rate dialog, the enrollment configuration dialog, and the boxes and file dialogs.
#pragma once

#include <QDialog>
#include <QIcon>
#include <array>
#include <memory>
#include <string>

#include "console/host.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace k4 {

// Runs a box or a dialog modally and returns its result. The main window runs every modal
// through one of these, so that tests can answer them.
class ModalRunner {
  public:
    virtual ~ModalRunner() = default;
    virtual int ExecModal(QDialog& dialog) = 0;
};
// The plain runner: QDialog::exec.
ModalRunner& DirectModalRunner();

// The icon of the tool's windows.
QIcon ToolIcon();

// A message box with an OK button; its icon from the MB_ICON... flags.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const std::string& text,
                                            const std::string& caption, unsigned flags);
// Shows such a box through the runner; returns IDOK.
int ShowMessageBox(ModalRunner& runner, QWidget* parent, const std::string& text,
                   const std::string& caption, unsigned flags);

// A non-native file dialog from "description|pattern|" filters, with the default name and
// extension; a save dialog asks before overwriting.
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const FileDialogSpec& request);
// "desc|pattern|desc2|p1;p2|" -> "desc (pattern);;desc2 (p1 p2)".
QString QtNameFilters(const std::string& filter);

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// Asks for a user number, 1 to 65535; OK refuses anything else and keeps the dialog open.
class GetUserNum : public QDialog {
    Q_OBJECT
  public:
    explicit GetUserNum(ModalRunner& runner, QWidget* parent = nullptr);

    unsigned UserNum() const { return m_nUserNum; }
    QLineEdit* Edit() const { return m_pEdit; }
    QPushButton* OkButton() const { return m_pOk; }

  private:
    void OnOK();

    ModalRunner& m_runner;
    unsigned m_nUserNum = 1;
    QLineEdit* m_pEdit;
    QPushButton* m_pOk;
};

// Chooses the module's new baud rate (list 1020) and whether it keeps it ("Forever").
class SetBaudRate : public QDialog {
    Q_OBJECT
  public:
    explicit SetBaudRate(QWidget* parent = nullptr);

    int SelectedIndex() const { return m_nSelected; }
    bool Forever() const { return m_nForever != 0; }
    QComboBox* List() const { return m_pList; }
    QCheckBox* ForeverBox() const { return m_pForever; }

  private:
    void OnOK();

    int m_nSelected = 0;
    int m_nForever = 0;
    QComboBox* m_pList;
    QCheckBox* m_pForever;
};

// The six enrollment parameters; OK refuses a homology level of "----".
class CSetRegModeDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CSetRegModeDlg(ModalRunner& runner, QWidget* parent = nullptr);

    // The texts of the six lists when OK was accepted.
    const std::array<std::string, 6>& Selections() const { return m_selections; }
    QComboBox* List(int index) const { return m_lists[static_cast<size_t>(index)]; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }

  private:
    void OnConfirmParams();

    ModalRunner& m_runner;
    std::array<QComboBox*, 6> m_lists{};
    std::array<std::string, 6> m_selections;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};

}  // namespace k4
