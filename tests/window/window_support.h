// The main window with its modal boxes and dialogs answered by the test, and a port map that
// lists given COM numbers.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/control_ids.h"
#include "console/qt/ck4_toolwindow.h"
#include "serial/port_map.h"

namespace k4::test {

class ListedPortMap : public PortMap {
  public:
    explicit ListedPortMap(std::vector<unsigned> numbers = {}) : m_numbers(std::move(numbers)) {}
    std::vector<std::pair<std::string, std::string>> Values() const override {
        std::vector<std::pair<std::string, std::string>> values;
        for (size_t i = 0; i < m_numbers.size(); ++i)
            values.emplace_back("\\Device\\Serial" + std::to_string(i),
                                "COM" + std::to_string(m_numbers[i]));
        return values;
    }
    std::string DevicePath(unsigned) const override { return {}; }

  private:
    std::vector<unsigned> m_numbers;
};

// What a test does with a modal when it comes up; returns the dialog's result.
using ModalAnswer = std::function<int(QDialog&)>;

struct SeenModal {
    QString className, title, text;
};

class TestWindow : public CK4_toolWindow {
  public:
    using CK4_toolWindow::CK4_toolWindow;

    std::deque<ModalAnswer> answers;
    std::vector<SeenModal> seen;
    std::function<QAction*(QMenu&)> popupAnswer;
    int popups = 0;

    int ExecModal(QDialog& dialog) override {
        SeenModal s{
            QString::fromLatin1(dialog.metaObject()->className()), dialog.windowTitle(), {}};
        if (auto* box = qobject_cast<QMessageBox*>(&dialog))
            s.text = box->text();
        seen.push_back(s);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected modal " << s.className.toStdString() << " \""
                          << s.title.toStdString() << "\" " << s.text.toStdString();
            return QDialog::Rejected;
        }
        ModalAnswer answer = std::move(answers.front());
        answers.pop_front();
        return answer(dialog);
    }

    // Boxes without an owner are answered the same way, unless the test wants them real.
    bool realOwnerless = false;
    int ExecOwnerless(QDialog& dialog) override {
        return realOwnerless ? CK4_toolWindow::ExecOwnerless(dialog) : ExecModal(dialog);
    }

    QAction* ExecPopup(QMenu& menu, const QPoint&) override {
        ++popups;
        return popupAnswer ? popupAnswer(menu) : nullptr;
    }

    std::vector<QString> BoxTexts() const {
        std::vector<QString> texts;
        for (const SeenModal& s : seen)
            if (s.className == QLatin1String("QMessageBox"))
                texts.push_back(s.text);
        return texts;
    }
};

// Closes a box or dialog with OK (Accepted) without touching it.
inline ModalAnswer Dismiss() {
    return [](QDialog&) { return static_cast<int>(QDialog::Accepted); };
}

// Shows the dialog, lets act() work on it as the operator would, and returns its result; a
// dialog still open after act() counts as cancelled.
inline ModalAnswer Operate(std::function<void(QDialog&)> act) {
    return [act = std::move(act)](QDialog& dialog) {
        dialog.show();
        act(dialog);
        if (dialog.isVisible())
            dialog.reject();
        return dialog.result();
    };
}

template <class W>
W* Find(QWidget& parent, const QString& name) {
    W* w = parent.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
}

inline QString Ctl(int id) {
    return QStringLiteral("ctl%1").arg(id);
}

// The PortNumber list's items, in order.
inline std::vector<std::string> Listed(TestWindow& window) {
    std::vector<std::string> items;
    for (int i = 0; i < window.GetCount(IDC_COMBO_PORT); ++i)
        items.push_back(window.GetLBText(IDC_COMBO_PORT, i));
    return items;
}

}  // namespace k4::test
