// The main window's texts in the font the window has: controls grow where a text is wider than
// its box, and the rows beside them keep their order and gaps.
#pragma once

#include <QWidget>
#include <map>

#include "console/qt/dialog_units.h"

namespace k4 {

// Grows w to show its whole text, and moves the controls of its row that it would reach.
void FitText(QWidget* w, const DialogUnits& units);
// FitText for every label, button and check box of the table of controls.
void FitTextsToControls(QWidget& window, const std::map<int, QWidget*>& controls,
                        const DialogUnits& units);
// Lines up the two rows of LED controls under the Show Image group.
void AlignLedRows(QWidget& window, const std::map<int, QWidget*>& controls,
                  const DialogUnits& units);

}  // namespace k4
