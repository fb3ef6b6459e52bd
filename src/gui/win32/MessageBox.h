#pragma once
// The wizard's message boxes as a small window of their own, so that their
// buttons are labelled in Ukrainian like the rest of the wizard (the
// system's boxes label them in the system's language).
#include <windows.h>

#include "gui/WizardView.h"
#include "wizard/Ui.h"

namespace orv {

// The window class of the boxes, by which tests find them.
inline constexpr const wchar_t* kMessageBoxClass = L"OrvMessageBox";

// Shows the box owned by owner (null: no owner) and returns the button
// pressed; Esc and the close button answer what «Скасувати» would, or «Ні»
// or «OK» where the box has no such button. Headless, it writes the caption
// and the text to stderr and returns the default button, the first one.
MsgResult ShowMessageBox(const MessageBoxSpec& box, HWND owner);

// The wizard's font, and its bold forms for titles.
HFONT WizardFont(bool bold = false, int pixels = 11);

}  // namespace orv
