#pragma once
// The wizard window's layout, the same for every view: the window's size,
// the parts of a page, where each control of the form sits, the order in
// which Tab visits the controls, and what a view compares to follow the
// model.
#include <string>
#include <vector>

#include "wizard/Control.h"

namespace orv {

inline constexpr int kClientWidth = 542;
inline constexpr int kClientHeight = 366;
inline constexpr int kPanelHeight = 47;
inline constexpr int kPagesHeight = kClientHeight - kPanelHeight;
inline constexpr int kHeaderHeight = 60;
inline constexpr int kFooterLineY = 311;
inline constexpr int kTallPictureWidth = 164;

enum Style : unsigned { kPlain = 0, kTitle = 1, kBigTitle = 2, kFooter = 4, kWrap = 8, kNoFrame = 16 };

struct Place {
    const char* name;
    int x, y, w, h;
    unsigned style;
};

// Where the control of that name sits on its page (or, for the three wizard
// buttons, on the panel at the bottom); null for a control the layout does
// not know.
const Place* PlaceOf(const std::string& name);

// The pages with a tall picture at the left have no header panel.
bool IsPictureSheet(int page);

// The order in which Tab visits the given controls: page by page, each
// page's rows from top to bottom and each row from left to right, then the
// wizard buttons below the pages. Controls without a place are left out.
std::vector<const Control*> TabOrder(const std::vector<const Control*>& focusable);

// A click of the user on a button, check box or radio button, as the model
// takes it: a check box turns to the state given, a radio button unchecks
// the others of its group; then the control's handler runs.
void ApplyClick(const std::vector<Control*>& controls, Control& c, bool checked);
// An edit's new text, as the model takes it: the handler that validates it
// may put the previous value back, and the change handler runs when the
// text did change.
void ApplyEdit(Control& c, std::string value);

// What a view shows of a control besides a memo's lines, to compare with
// the model cheaply.
struct Shown {
    std::string caption;
    std::string picture;
    long long position = 0, maximum = 0;
    int pageIndex = -1;
    bool checked = false, enabled = false, visible = false, isDefault = false, alert = false;
    bool operator==(const Shown&) const = default;
};
Shown ShownOf(const Control& c);

// While a task runs a view catches up with the protocol's many lines at
// once: the last line shown may have been completed ("...OK") and lines
// added after it. True when that is all that happened since the memo showed
// `shown`, so that only those changes need to reach it and each catch-up
// costs what was added, not the whole protocol.
bool OnlyLastLineAndAddedChanged(const std::vector<std::string>& shown, const std::vector<std::string>& lines);

}  // namespace orv
