// The window run as the program runs it (exec(), the operator's clicks and keys through the
// window system, which modal windows block), against a pseudo-terminal as the port.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/qt/ck4_toolwindow.h"
#include "serial/port_map.h"
#include "tests/support/pty.h"

namespace k4::test {

// A click or a key as the window system delivers it: refused while a modal window blocks the
// window it is meant for.
inline void SystemClick(QWidget* w) {
    QWidget* top = w->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
}
inline void SystemKey(QWidget* top, Qt::Key key) {
    QTest::keyClick(top->windowHandle(), key);
}

// The visible "Application Error" box, if one stands.
inline QDialog* ApplicationErrorBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QLatin1String("Application Error"))
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

// Runs the window with exec() while a script of steps plays: each waits for its condition,
// then acts. When the time is up the test fails at the step that waited, every box is closed
// and the window ended. Returns the number of steps done.
struct Step {
    const char* what;
    std::function<bool()> ready;
    std::function<void()> act;
};

inline size_t RunAsTheProgram(CK4_toolWindow& window, std::vector<Step> steps,
                              int milliseconds = 15000) {
    size_t done = 0;
    QTimer tick;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (done == steps.size()) {
            tick.stop();
            window.done(QDialog::Accepted);
            return;
        }
        if (clock.elapsed() > milliseconds) {
            tick.stop();
            ADD_FAILURE() << "no progress at step " << done << ": " << steps[done].what;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d != &window && d->isVisible())
                    d->reject();
            QTimer::singleShot(0, &window, [&window] { window.done(QDialog::Rejected); });
            return;
        }
        Step& s = steps[done];
        if (s.ready && !s.ready())
            return;
        ++done;
        // Acted on from a timer of its own: an act may run a nested loop (a box), in which
        // this tick goes on (a timer is not fired again while its own slot runs).
        if (s.act)
            QTimer::singleShot(0, &window, s.act);
    });
    tick.start(5);
    window.exec();
    return done;
}

}  // namespace k4::test
