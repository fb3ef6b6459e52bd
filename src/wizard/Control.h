#pragma once
// The wizard's controls as plain objects. The form model keeps them in
// creation order; a view renders them by name and forwards the user's
// actions to the handlers. No GUI toolkit is involved here.
#include <functional>
#include <string>
#include <vector>

namespace orv {

enum class ControlKind {
    PageControl,  // the page control; `pageIndex` is the active page
    Page,         // one page of the page control; `page` is its index
    Label,
    Button,
    CheckBox,
    RadioButton,
    TextEdit,
    MaskEdit,
    Memo,
    ProgressBar,
    Image,
};

struct Control {
    std::string name;  // the name on the form, also the view's object name
    ControlKind kind = ControlKind::Label;
    int page = -1;                   // index of the page that holds it; -1 for the form itself
    std::string caption;             // caption of labels, buttons, boxes; text of edits
    std::vector<std::string> lines;  // lines of a memo
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    bool isDefault = false;  // the default button
    bool readOnly = false;
    bool wordWrap = false;
    bool password = false;    // echo '*' instead of the text
    std::string mask;         // regular-expression mask of a masked edit
    std::string group;        // radio buttons of one group exclude each other
    long long position = 0;   // progress bar position
    long long maximum = 100;  // progress bar maximum
    int pageIndex = 0;        // active page of the page control
    bool alert = false;       // text shown in the warning colour (red)
    std::string picture;      // name of the picture an image shows; empty: none

    // Handlers the view calls. onChange: a click on a button, check box or
    // radio button (after `checked` holds the new state; a radio button
    // unchecks the others of its group first), or a changed edit text (after
    // `caption` holds the new text). onValidate: an edit commits its value;
    // it is called while `caption` still holds the previous value, and the
    // handler may put that previous value into `value` before the view
    // stores `value` in `caption` (then calling onChange when it differs).
    std::function<void()> onChange;
    std::function<void(std::string& value)> onValidate;
};

// Checks a radio button and unchecks the others of its group, as a click on
// it does; unchecking touches nothing else.
inline void SetRadio(const std::vector<Control*>& controls, Control& radio, bool checked) {
    radio.checked = checked;
    if (!checked || radio.group.empty()) return;
    for (Control* other : controls)
        if (other != &radio && other->kind == ControlKind::RadioButton && other->group == radio.group)
            other->checked = false;
}

}  // namespace orv
