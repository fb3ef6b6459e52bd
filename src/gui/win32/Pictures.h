#pragma once
// The wizard's pictures drawn with GDI, the same ones as the Qt view draws:
// the tall picture of the welcome and final pages ("welcome"), the header
// picture ("header") and the pictures at the left of the pages' content
// ("page2" ... "page7").
#include <windows.h>

#include <string>

namespace orv {

// Draws the picture of that name into rect; a name that has none leaves
// the rect as it is.
void DrawPicture(HDC dc, const RECT& rect, const std::string& name);

}  // namespace orv
