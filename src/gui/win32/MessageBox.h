#pragma once
// The wizard's message boxes: the system's, with their buttons labelled in
// Ukrainian like the rest of the wizard (the system labels them in its own
// language).
#include <windows.h>

#include "gui/WizardView.h"
#include "wizard/Ui.h"

namespace orv {

// The window class of the boxes, the system's dialog class, by which tests
// find them.
inline constexpr const wchar_t* kMessageBoxClass = L"#32770";

// Shows the box owned by owner (null: no owner) and returns the button
// pressed; Esc and the close button answer what «Скасувати» would, or «OK»
// in a box with that button alone; a box that asks Yes or No waits for one
// of them. Headless, it writes the caption and the text to stderr and
// returns the default button, the first one.
MsgResult ShowMessageBox(const MessageBoxSpec& box, HWND owner);

// The wizard's font, and its bold forms for titles.
HFONT WizardFont(bool bold = false, int pixels = 11);

}  // namespace orv
