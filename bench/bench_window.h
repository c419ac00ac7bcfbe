// The main window as the benches drive it: boxes and file dialogs answered at once, and a hook
// after every port wake-up so a bench can stop its event loop the moment a reply is complete.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "console/qt/ck4_toolwindow.h"

namespace k4::bench {

class BenchWindow : public CK4_toolWindow {
  public:
    using CK4_toolWindow::CK4_toolWindow;

    std::string fileToOpen;          // the answer of an open-file dialog
    std::vector<std::string> boxes;  // texts of the boxes shown, each closed with OK

    int ExecModal(QDialog& dialog) override {
        if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
            files->selectFile(QString::fromStdString(fileToOpen));
            return QDialog::Accepted;
        }
        if (auto* box = qobject_cast<QMessageBox*>(&dialog))
            boxes.push_back(box->text().toStdString());
        return QDialog::Accepted;
    }

    // Runs the event loop until done() holds (checked after every port wake-up and every
    // 50 ms) or timeoutMs passed; returns done().
    bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
        if (done())
            return true;
        QEventLoop loop;
        m_afterPortEvent = [&] {
            if (done())
                loop.quit();
        };
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        check.start(50);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(timeoutMs);
        loop.exec();
        m_afterPortEvent = nullptr;
        return done();
    }

  protected:
    bool event(QEvent* e) override {
        // The port's wake-ups are the window's only events of a registered type.
        const bool port = e->type() >= QEvent::User && e->type() <= QEvent::MaxUser;
        const bool handled = CK4_toolWindow::event(e);
        if (port && m_afterPortEvent)
            m_afterPortEvent();
        return handled;
    }

  private:
    std::function<void()> m_afterPortEvent;
};

}  // namespace k4::bench
