#pragma once
// The wizard's pictures, drawn by the program itself: the tall picture of
// the welcome and final pages ("welcome"), the header picture ("header") and
// the pictures at the left of the pages' content ("page2" ... "page7").
#include <QPixmap>
#include <string>

namespace orv {

// The picture of that name in the given size; a null pixmap for a name that
// has none.
QPixmap DrawPicture(const std::string& name, QSize size);

}  // namespace orv
