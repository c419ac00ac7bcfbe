/*
 * Turns the table of controls into Qt widgets in two passes: the group boxes first, then the other
 * controls in table order, each made, named, enabled, given its focus policy and placed under its
 * parent. Both passes feed shared lookups by id, name and tab position, and the labels and the tab
 * chain are wired from these once every widget exists. Qt parents own the widgets, while the
 * returned struct owns the two LogView objects.
 */
#include "console/qt/control_builder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <string>
#include <vector>

#include "console/control_ids.h"
#include "console/main_window_controls.h"
#include "console/qt/bmpbutton.h"

namespace k4 {

namespace {

QString Utf8(const char* s) {
    return QString::fromUtf8(s);
}

// The group boxes, children of the window: the controls inside them are their children.
std::map<ControlGroup, QGroupBox*> BuildGroupBoxes(QWidget& window, const DialogUnits& units) {
    std::map<ControlGroup, QGroupBox*> groups;
    for (const ControlSpec& entry : MainWindowControls()) {
        if (entry.kind != ControlKind::GroupBox)
            continue;
        auto* box = new QGroupBox(Utf8(entry.text), &window);
        box->setObjectName(QString::fromUtf8(entry.name));
        box->setAccessibleName(Utf8(entry.text));
        if (entry.style & CS_CENTER)
            box->setAlignment(Qt::AlignHCenter);
        PlaceControl(*box, units, entry.x, entry.y, entry.cx, entry.cy);
        // The box is filed under the group whose spec is this very table entry, compared by
        // address. A box that matches no group is still shown but can't become a parent.
        for (ControlGroup g :
             {ControlGroup::ComPortInit, ControlGroup::Function, ControlGroup::Download,
              ControlGroup::ShowImage, ControlGroup::VantroDebug})
            if (GroupBoxSpec(g) == &entry)
                groups[g] = box;
    }
    return groups;
}

LogEdit* MakeLog(QWidget* parent, const DialogUnits& units) {
    auto* log = new LogEdit(parent);
    log->setReadOnly(true);
    log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With wrapping at the widget's width, a bar that came and went would change the wrap width as
    // the text grows.
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setTabChangesFocus(true);
    log->setTabStopDistance(units.X(32));  // an edit's tab stops: 32 dialog units
    return log;
}

// The widget of a control that is not a group box.
QWidget* MakeControl(const ControlSpec& entry, QWidget* parent, const DialogUnits& units,
                     MainWindowWidgets& widgets) {
    const QString text = Utf8(entry.text);
    const bool right = (entry.style & CS_RIGHT) != 0;
    switch (entry.kind) {
        case ControlKind::Static: {
            auto* label = new QLabel(text, parent);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
            return label;
        }
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(parent);
            // The size hint must not follow the entries, which are added later at run time.
            combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            return combo;
        }
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, parent);
            // Inside a QDialog push buttons are auto-default, so one could claim Enter without
            // having the focus. The window's keyPressEvent decides about Enter itself: it clicks
            // the focused button or ends the dialog.
            button->setAutoDefault(false);
            button->setDefault(false);
            return button;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(parent);
            edit->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            return edit;
        }
        case ControlKind::LogEdit: {
            LogEdit* log = MakeLog(parent, units);
            // The view goes to the caller's struct while the edit stays with its Qt parent. Any
            // log other than IDC_EDIT_RETURN lands in statusLog, so a third log in the table would
            // replace the second one's view.
            auto view = std::make_unique<LogView>(log);
            (entry.id == IDC_EDIT_RETURN ? widgets.returnLog : widgets.statusLog) = std::move(view);
            return log;
        }
        case ControlKind::Progress: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
        case ControlKind::CheckBox:
            return new QCheckBox(text, parent);
        case ControlKind::ImageView:
            widgets.image = new CBmpButton(parent);
            widgets.image->setText(text);
            return widgets.image;
        // BuildGroupBoxes makes these. The caller must skip them, since it dereferences the result
        // without a null check.
        case ControlKind::GroupBox:
            break;
    }
    return nullptr;
}

// The object name, and what an assistive tool hears of the control.
void NameControl(QWidget& w, const ControlSpec& entry) {
    const QString text = Utf8(entry.text);
    // Without an id there is no controlId property, and the table's name serves as object name
    // instead of accessible name.
    if (entry.id == 0) {
        w.setObjectName(QString::fromUtf8(entry.name));
        w.setAccessibleName(text);
        return;
    }
    w.setObjectName(QStringLiteral("ctl%1").arg(entry.id));
    w.setProperty("controlId", entry.id);
    const QString name = QString::fromUtf8(entry.name);
    // A label's name is its text and a button's its caption, whatever they read now ("Close",
    // "OK", the count): an assistive tool hears the current text. What the control is for goes
    // into its description where the text does not say it.
    const bool textIsName =
        entry.kind == ControlKind::Static ||
        ((entry.kind == ControlKind::PushButton || entry.kind == ControlKind::CheckBox) &&
         name == text);
    // When table name and text differ, a static gets the name as its description, whereas a button
    // or check box gets it as its accessible name.
    if (!textIsName)
        w.setAccessibleName(name);
    else if (name != text)
        w.setAccessibleDescription(name);
}

// Controls outside the tab order can still take the focus by a click. Statics and progress bars
// without CS_TABSTOP keep the policy Qt gave them.
void SetFocusPolicy(QWidget& w, const ControlSpec& entry) {
    if (entry.style & CS_TABSTOP)
        w.setFocusPolicy(Qt::StrongFocus);
    else if (entry.kind == ControlKind::LogEdit)
        w.setFocusPolicy(Qt::ClickFocus);
    else if (entry.kind != ControlKind::Static && entry.kind != ControlKind::Progress)
        w.setFocusPolicy(Qt::ClickFocus);
}

// Labels name the control they stand beside; the port status label alone is red.
void LinkLabels(QWidget& window, const MainWindowWidgets& widgets,
                const std::map<std::string, QWidget*>& byName) {
    // The search is recursive, so labels inside group boxes are found too. A label is paired only
    // when its text equals a control's table name exactly, and never with another label.
    for (QLabel* label : window.findChildren<QLabel*>()) {
        auto it = byName.find(label->text().toStdString());
        if (it != byName.end() && it->second != label && !qobject_cast<QLabel*>(it->second))
            label->setBuddy(it->second);
    }
    // Runs after NameControl and so replaces a description set there.
    if (auto set = widgets.byId.find(IDC_BTN_SET_REGMODE); set != widgets.byId.end())
        set->second->setAccessibleDescription(QStringLiteral("SetRegMode:"));
    if (auto status = widgets.byId.find(IDC_LABEL_PORT_STATUS); status != widgets.byId.end()) {
        QPalette pal = status->second->palette();
        pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
        status->second->setPalette(pal);
    }
}

}  // namespace

MainWindowWidgets BuildMainWindowControls(QWidget& window, const DialogUnits& units) {
    MainWindowWidgets widgets;
    // The boxes must exist before the second pass, which needs them as parents.
    const std::map<ControlGroup, QGroupBox*> groups = BuildGroupBoxes(window, units);
    std::vector<QWidget*> tabOrder;
    std::map<std::string, QWidget*> byName;  // controls with an id, by accessible name
    for (const ControlSpec& entry : MainWindowControls()) {
        if (entry.kind == ControlKind::GroupBox)
            continue;
        QWidget* parent = &window;
        int ox = 0, oy = 0;
        if (entry.group != ControlGroup::None) {
            // at() throws for a group that has no box. Once it succeeds, GroupBoxSpec has matched
            // an entry for this group, so g is not null.
            parent = groups.at(entry.group);
            const ControlSpec* g = GroupBoxSpec(entry.group);
            // Table positions count from the window's corner but Qt places a child relative to its
            // parent, so PlaceControl takes the box's corner off again.
            ox = g->x;
            oy = g->y;
        }
        QWidget* w = MakeControl(entry, parent, units, widgets);
        NameControl(*w, entry);
        if (entry.id != 0) {
            widgets.byId[entry.id] = w;
            // If two controls share a name, the later one in the table wins and is the one a label
            // can be linked to.
            byName[entry.name] = w;
        }
        w->setEnabled((entry.style & CS_DISABLED) == 0);
        SetFocusPolicy(*w, entry);
        if (entry.style & CS_TABSTOP)
            tabOrder.push_back(w);
        PlaceControl(*w, units, entry.x, entry.y, entry.cx, entry.cy, ox, oy);
    }
    // Waits for the whole table because a label may come before the control it names.
    LinkLabels(window, widgets, byName);
    // Chains neighbours: for A, B, C it sets A to B, then B to C. Starting at 1 leaves an empty or
    // single-entry list alone.
    for (size_t i = 1; i < tabOrder.size(); ++i) QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    return widgets;
}

}  // namespace k4
