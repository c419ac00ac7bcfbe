/*
 * Builds the tool's modal dialogs in code, along with its message boxes, file dialogs and icon.
 * Each dialog's constructor sets the font first, measures it into DialogUnits, fixes the window
 * size and then places its children, so all positions depend on that font. The input dialogs copy
 * what their widgets hold into members only when OK is accepted, and callers read it there after
 * the run. Boxes raised from inside a dialog go through the ModalRunner it was given, which must
 * therefore outlive the dialog.
 */
#include "console/qt/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSvgRenderer>

#include "console/dialog_logic.h"
#include "console/qt/dialog_units.h"

namespace k4 {

namespace {

class PlainRunner : public ModalRunner {
  public:
    int ExecModal(QDialog& dialog) override { return dialog.exec(); }
};

// Passes the length along, so a text with a zero byte inside is converted whole rather than cut
// there.
QString Utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The id is stored twice, as the object name "ctl<id>" and as the controlId property, so a button
// can be found either way. Both default flags are written even when false, because a push button
// inside a QDialog is otherwise auto-default and could take over the Enter key. The parent owns
// the button.
QPushButton* MakeButton(QWidget* parent, const QString& text, int id, bool isDefault) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("ctl%1").arg(id));
    button->setProperty("controlId", id);
    button->setAutoDefault(isDefault);
    button->setDefault(isDefault);
    return button;
}

// Plain text keeps Qt from reading markup into the label. The label's words also become the
// accessible name of its buddy, since an edit or a list has no text of its own to announce;
// without a buddy this is just a label.
QLabel* MakeLabel(QWidget* parent, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (buddy) {
        label->setBuddy(buddy);
        buddy->setAccessibleName(text);
    }
    return label;
}

}  // namespace

// Built on the first call and kept until the program ends. The runner holds no state, so callers
// can share the one object.
ModalRunner& DirectModalRunner() {
    static PlainRunner runner;
    return runner;
}

// Paints pixmaps, so the application object must exist before this is called.
QIcon ToolIcon() {
    // The same picture as the icon installed for the desktop menu.
    QSvgRenderer svg(QStringLiteral(":/com.velmora.k4tool.svg"));
    QIcon icon;
    // Each size is drawn from the vector picture itself, so that the small icons are not shrunk
    // copies of a large one. A new pixmap has undefined contents and must be cleared to
    // transparent first, and the painter is ended before the icon takes the finished pixmap.
    for (int size : {16, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        svg.render(&p);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The caller owns the box even though it may have a parent, so it must be released before that
// parent is destroyed, or it would be deleted twice. The same holds for MakeFileDialog.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const std::string& text,
                                            const std::string& caption, unsigned flags) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The icon kind is a number held in bits 4 to 7, not a set of independent bits, so the whole
    // field is masked out and compared. Any other value, 0 included, gives a box without an icon.
    switch (flags & 0xF0u) {
        case MB_ICONERROR:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONWARNING:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    auto box =
        std::make_unique<QMessageBox>(icon, Utf8(caption), Utf8(text), QMessageBox::Ok, parent);
    // The default format guesses, and would render a message that looks like HTML instead of
    // showing it as written.
    box->setTextFormat(Qt::PlainText);
    // Esc and the window's close button thus count as OK, the only answer the box has.
    box->setEscapeButton(QMessageBox::Ok);
    return box;
}

// The runner's result is dropped because the box has a single answer. The box is destroyed on
// return.
int ShowMessageBox(ModalRunner& runner, QWidget* parent, const std::string& text,
                   const std::string& caption, unsigned flags) {
    auto box = MakeMessageBox(parent, text, caption, flags);
    runner.ExecModal(*box);
    return IDOK;
}

// Walks the pieces in pairs. "Bin (*.bin)|*.bin|All|*.*|" splits into five pieces: the pair at 0
// already ends in "(*.bin)" and is kept as it is, the pair at 2 becomes "All (*.*)", and the empty
// fifth piece has no partner, so the loop stops. The result is "Bin (*.bin);;All (*.*)".
QString QtNameFilters(const std::string& filter) {
    QStringList out;
    const QStringList parts = Utf8(filter).split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString desc = parts[i].trimmed();
        QString patterns = parts[i + 1].trimmed();
        // An input such as "||" therefore yields an empty string, and MakeFileDialog then sets no
        // filter at all.
        if (desc.isEmpty() && patterns.isEmpty())
            continue;
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString suffix = QStringLiteral("(%1)").arg(patterns);
        if (desc.endsWith(suffix))
            out << desc;
        else if (desc.isEmpty())
            out << suffix;
        else
            out << QStringLiteral("%1 %2").arg(desc, suffix);
    }
    return out.join(QStringLiteral(";;"));
}

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const FileDialogSpec& request) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    // Qt wants this option chosen before the other properties of the dialog are set, so it comes
    // first.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    if (request.save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    const QString filters = QtNameFilters(request.filter);
    if (!filters.isEmpty())
        dialog->setNameFilter(filters);
    if (!request.defaultExt.empty())
        dialog->setDefaultSuffix(Utf8(request.defaultExt));
    if (!request.defaultName.empty())
        dialog->selectFile(Utf8(request.defaultName));
    return dialog;
}

// ---------------------------------------------------------------- About box

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setFont(DialogFont());
    // Must follow setFont, since the units come from the font just set. With a base of 7 by 15
    // pixels, the 251 by 53 units below become 251 * 7 / 4 = 439 by 53 * 15 / 8 = 99 pixels.
    const DialogUnits du = DialogUnits::ForFont(font());
    MakeFixedDialog(*this, du, 251, 53);
    setWindowTitle(QStringLiteral("About Velmora_ComTool"));
    setObjectName(QStringLiteral("CAboutDlg"));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    // 32 is one of the sizes ToolIcon draws, so the picture needs no scaling at normal pixel
    // density.
    icon->setPixmap(ToolIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setAccessibleName(QStringLiteral("Velmora_ComTool icon"));
    PlaceControl(*icon, du, 14, 14, 21, 20);

    auto* name = new QLabel(QStringLiteral("Velmora_ComTool, Version 3.8"), this);
    name->setObjectName(QStringLiteral("aboutName"));
    PlaceControl(*name, du, 42, 14, 140, 8);
    auto* notice = new QLabel(QStringLiteral("Copyright (C) Velmora. All rights reserved."), this);
    notice->setObjectName(QStringLiteral("aboutNotice"));
    PlaceControl(*notice, du, 42, 26, 150, 8);

    QPushButton* ok = MakeButton(this, QStringLiteral("OK"), IDOK, true);
    PlaceControl(*ok, du, 194, 32, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    ok->setFocus();
}

// ---------------------------------------------------------------- GetUserNum

GetUserNum::GetUserNum(ModalRunner& runner, QWidget* parent) : QDialog(parent), m_runner(runner) {
    setFont(DialogFont());
    const DialogUnits du = DialogUnits::ForFont(font());
    MakeFixedDialog(*this, du, 186, 58);
    setWindowTitle(QStringLiteral("Dialog"));
    setObjectName(QStringLiteral("GetUserNum"));

    // m_nUserNum already has its initial value 1 here, so the edit opens showing "1".
    m_pEdit = new QLineEdit(QString::number(m_nUserNum), this);
    m_pEdit->setObjectName(QStringLiteral("ctl136"));
    m_pEdit->setProperty("controlId", 136);
    QLabel* label = MakeLabel(this, QStringLiteral("Enter user Num :"), m_pEdit);
    PlaceControl(*label, du, 12, 15, 64, 8);
    PlaceControl(*m_pEdit, du, 80, 13, 94, 13);

    m_pOk = MakeButton(this, QStringLiteral("OK"), IDOK, true);
    QPushButton* cancel = MakeButton(this, QStringLiteral("Cancel"), IDCANCEL, false);
    PlaceControl(*m_pOk, du, 40, 36, 50, 14);
    PlaceControl(*cancel, du, 100, 36, 50, 14);
    // OK goes through OnOK, which alone decides whether to accept; Cancel leaves m_nUserNum as it
    // was.
    connect(m_pOk, &QPushButton::clicked, this, &GetUserNum::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_pEdit->setFocus();
    // With the preset selected, the first digit typed replaces it.
    m_pEdit->selectAll();
}

// The number is parsed into a local and reaches m_nUserNum only when the check passes, so a
// refused entry never shows up in UserNum(). The two refusals differ in text and icon: a
// non-number gets a box without an icon, a number out of range a warning.
void GetUserNum::OnOK() {
    unsigned number = 0;
    const UserNumCheck check = CheckUserNum(m_pEdit->text().toStdString(), number);
    if (check == UserNumCheck::Ok) {
        m_nUserNum = number;
        accept();
        return;
    }
    if (check == UserNumCheck::NotANumber)
        ShowMessageBox(m_runner, this, kUserNumNotANumber, kAppName, MB_OK);
    else
        ShowMessageBox(m_runner, this, kUserNumOutOfRange, kAppName, MB_ICONWARNING);
    // The click on OK moved the focus away; giving it back with the text selected lets the
    // operator retype at once.
    m_pEdit->setFocus(Qt::OtherFocusReason);
    m_pEdit->selectAll();
}

// ---------------------------------------------------------------- SetBaudRate

SetBaudRate::SetBaudRate(QWidget* parent) : QDialog(parent) {
    setFont(DialogFont());
    const DialogUnits du = DialogUnits::ForFont(font());
    MakeFixedDialog(*this, du, 164, 78);
    setWindowTitle(QStringLiteral("Set BaudRate"));
    setObjectName(QStringLiteral("SetBaudRate"));

    m_pList = new QComboBox(this);
    m_pList->setObjectName(QStringLiteral("ctl1020"));
    m_pList->setProperty("controlId", 1020);
    for (const std::string& entry : BaudDialogEntries()) m_pList->addItem(Utf8(entry));
    // Matches the initial m_nSelected of 0, so the getter and the list agree before OK is pressed.
    m_pList->setCurrentIndex(0);
    QLabel* label = MakeLabel(this, QStringLiteral("BaudRate:"), m_pList);
    PlaceControl(*label, du, 14, 16, 40, 8);
    PlaceControl(*m_pList, du, 60, 14, 86, 100);

    m_pForever = new QCheckBox(QStringLiteral("Forever"), this);
    m_pForever->setObjectName(QStringLiteral("ctl1060"));
    m_pForever->setProperty("controlId", 1060);
    m_pForever->setChecked(false);
    PlaceControl(*m_pForever, du, 60, 34, 70, 10);

    QPushButton* ok = MakeButton(this, QStringLiteral("OK"), IDOK, true);
    QPushButton* cancel = MakeButton(this, QStringLiteral("Cancel"), IDCANCEL, false);
    PlaceControl(*ok, du, 24, 56, 50, 14);
    PlaceControl(*cancel, du, 90, 56, 50, 14);
    connect(ok, &QPushButton::clicked, this, &SetBaudRate::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_pList->setFocus();
}

// Stores the position in the list, not the rate, so a reader of SelectedIndex() depends on the
// order of BaudDialogEntries. After Cancel the members still say entry 0 and not forever, which
// looks like a real choice: check the dialog's result first.
void SetBaudRate::OnOK() {
    m_nSelected = m_pList->currentIndex();
    m_nForever = m_pForever->isChecked() ? 1 : 0;
    accept();
}

// ---------------------------------------------------------------- CSetRegModeDlg

CSetRegModeDlg::CSetRegModeDlg(ModalRunner& runner, QWidget* parent)
    : QDialog(parent), m_runner(runner) {
    setFont(DialogFont());
    const DialogUnits du = DialogUnits::ForFont(font());
    MakeFixedDialog(*this, du, 290, 164);
    setWindowTitle(QStringLiteral("DialogEnrollModeConfigure"));
    setObjectName(QStringLiteral("CSetRegModeDlg"));

    const auto& lists = RegModeLists();
    // m_lists has six places and OnConfirmParams reads all of them, so RegModeLists must supply
    // exactly six lists.
    for (size_t i = 0; i < lists.size(); ++i) {
        const RegModeList& list = lists[i];
        auto* combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("ctl%1").arg(list.id));
        combo->setProperty("controlId", list.id);
        for (const std::string& entry : list.entries) combo->addItem(Utf8(entry));
        combo->setCurrentIndex(list.defaultIndex);
        QLabel* label = MakeLabel(this, Utf8(list.label), combo);
        // Rows are 20 units apart: list 0 sits at 12 and list 5 at 112, above the buttons at 140.
        // The label goes 2 units lower to line up with the text in the box.
        const int y = 12 + 20 * static_cast<int>(i);
        PlaceControl(*label, du, 10, y + 2, 108, 8);
        PlaceControl(*combo, du, 122, y, 156, 100);
        m_lists[i] = combo;
    }

    // These buttons carry ids of their own, so a lookup by IDOK or IDCANCEL does not find them
    // here.
    m_pOk = MakeButton(this, QStringLiteral("OK"), 1062, false);
    m_pCancel = MakeButton(this, QStringLiteral("Cancel"), 1068, false);
    PlaceControl(*m_pOk, du, 160, 140, 50, 14);
    PlaceControl(*m_pCancel, du, 222, 140, 50, 14);
    connect(m_pOk, &QPushButton::clicked, this, &CSetRegModeDlg::OnConfirmParams);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
    m_lists[0]->setFocus();
}

// Collects the texts shown, in the order of RegModeLists, and judges them together. A refusal
// leaves the dialog open with the operator's choices intact and m_selections untouched.
void CSetRegModeDlg::OnConfirmParams() {
    std::array<std::string, 6> selections;
    for (size_t i = 0; i < m_lists.size(); ++i)
        selections[i] = m_lists[i]->currentText().toStdString();
    if (!RegModeSelectionsAccepted(selections)) {
        ShowMessageBox(m_runner, this, kHomologyRefusal, kAppName, MB_OK);
        return;
    }
    m_selections = selections;
    accept();
}

}  // namespace k4
