#pragma once
// Message boxes of the wizard, shown as dialogs when a display is there and
// written to stderr otherwise, so the command-line modes and the end-to-end
// tests run without a screen.
#include <memory>

#include "gui/WizardView.h"
#include "wizard/Ui.h"

class QMessageBox;
class QWidget;

namespace orv {

// IsHeadless (gui/WizardView.h): neither DISPLAY nor WAYLAND_DISPLAY is
// set, or Qt was told to draw off screen ("offscreen" or "minimal").

// The dialog of a box, its buttons labelled in Ukrainian like the rest of
// the wizard (Qt would label them in English without a translation).
std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxSpec& box, QWidget* owner = nullptr);

// Shows the box owned by owner (nullptr: no owner) and returns the button
// pressed. Headless, it writes the caption and the text to stderr and
// returns the default button, the first one of the box.
MsgResult ShowMessageBox(const MessageBoxSpec& box, QWidget* owner);

}  // namespace orv
