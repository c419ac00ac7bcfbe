// The controls of the main window, made on Qt from the table of controls.
#pragma once

#include <QWidget>
#include <map>
#include <memory>

#include "console/qt/dialog_units.h"
#include "console/qt/log_view.h"

namespace k4 {

class CBmpButton;

struct MainWindowWidgets {
    std::map<int, QWidget*> byId;        // the controls with an id
    std::unique_ptr<LogView> returnLog;  // 1007
    std::unique_ptr<LogView> statusLog;  // 1009
    CBmpButton* image = nullptr;
};

// Makes every control of the table as a child of window, or of its group box: placed in
// dialog units, named for assistive tools, and in tab order.
MainWindowWidgets BuildMainWindowControls(QWidget& window, const DialogUnits& units);

}  // namespace k4
