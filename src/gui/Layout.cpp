#include "gui/Layout.h"

#include <algorithm>

#include "wizard/FormORVSetup.h"

namespace orv {
namespace {

// Where each control of the form sits on its page (or, for the three
// wizard buttons, on the panel at the bottom).
const Place kPlaces[] = {
    // Welcome page.
    {"Image1", 0, 0, kTallPictureWidth, kPagesHeight, kPlain},
    {"Label1", 176, 20, 350, 44, kBigTitle | kWrap},
    {"Label2", 176, 84, 350, 44, kWrap},
    {"Label3", 176, 146, 350, 30, kWrap},
    {"Label4", 176, 196, 350, 44, kWrap},
    // Choice of task.
    {"Image2", 476, 1, 58, 58, kPlain},
    {"Label5", 16, 21, 440, 18, kTitle},
    {"PageImage2", 16, 76, 48, 48, kPlain},
    {"Label23", 80, 76, 446, 16, kPlain},
    {"RadioInstall", 96, 108, 420, 20, kPlain},
    {"RadioUpdate", 96, 136, 420, 20, kPlain},
    {"RadioUninstall", 96, 164, 420, 20, kPlain},
    {"Label15", 8, 294, 526, 14, kFooter},
    // Install: folders and options.
    {"Image3", 476, 1, 58, 58, kPlain},
    {"Label6", 16, 21, 440, 18, kTitle},
    {"PageImage3", 16, 76, 48, 48, kPlain},
    {"Label14", 80, 70, 446, 16, kPlain},
    {"PathEdit", 80, 88, 362, 21, kPlain},
    {"BrowseButton", 450, 86, 75, 25, kPlain},
    {"Label34", 80, 118, 446, 16, kPlain},
    {"DataPathEdit", 80, 136, 362, 21, kPlain},
    {"DataBrowseButton", 450, 134, 75, 25, kPlain},
    {"Label20", 80, 164, 446, 16, kPlain},
    {"cbAllUsers", 80, 188, 446, 18, kPlain},
    {"cbMakeLinksOnDesktop", 80, 210, 446, 18, kPlain},
    {"Label21", 80, 236, 446, 28, kWrap},
    {"Label22", 80, 266, 446, 16, kPlain},
    {"Label16", 8, 294, 526, 14, kFooter},
    // Update: source and connection.
    {"Image4", 476, 1, 58, 58, kPlain},
    {"Label7", 16, 21, 440, 18, kTitle},
    {"PageImage4", 16, 76, 48, 48, kPlain},
    {"rbUpdateFromFile", 80, 68, 446, 18, kPlain},
    {"UpdateEdit", 96, 88, 346, 21, kPlain},
    {"UpdateButton", 450, 86, 75, 25, kPlain},
    {"Label28", 96, 112, 430, 16, kPlain},
    {"rbUpdateFromInet", 80, 134, 446, 18, kPlain},
    {"cbUseProxy", 96, 156, 430, 18, kPlain},
    {"lblProxyAddr", 112, 181, 86, 16, kPlain},
    {"edProxyAddr", 200, 178, 150, 21, kPlain},
    {"lblProxyPort", 360, 181, 82, 16, kPlain},
    {"edProxyPort", 444, 178, 82, 21, kPlain},
    {"cxLabel1", 112, 205, 86, 16, kPlain},
    {"edUserName", 200, 202, 150, 21, kPlain},
    {"cxLabel2", 360, 205, 82, 16, kPlain},
    {"edUserPassword", 444, 202, 82, 21, kPlain},
    {"cbKeepAlive", 96, 228, 430, 18, kPlain},
    {"cbSaveUpdPack", 80, 252, 446, 18, kPlain},
    {"Label17", 8, 294, 526, 14, kFooter},
    // Uninstall (never shown).
    {"Image5", 476, 1, 58, 58, kPlain},
    {"Label24", 16, 21, 440, 18, kTitle},
    {"PageImage5", 16, 76, 48, 48, kPlain},
    {"Label25", 8, 294, 526, 14, kFooter},
    // Confirmation.
    {"Image6", 476, 1, 58, 58, kPlain},
    {"Label8", 16, 21, 440, 18, kTitle},
    {"PageImage6", 16, 76, 48, 48, kPlain},
    {"AcceptMemo", 80, 72, 446, 214, kNoFrame},
    {"Label18", 8, 294, 526, 14, kFooter},
    // Progress.
    {"Image7", 476, 1, 58, 58, kPlain},
    {"Label9", 16, 21, 440, 18, kTitle},
    {"PageImage7", 16, 76, 48, 48, kPlain},
    {"Label26", 80, 68, 446, 16, kPlain},
    {"ProtocolMemo", 80, 86, 446, 152, kPlain},
    {"ProgressLabel", 80, 242, 446, 14, kPlain},
    {"SetupProgress", 80, 258, 446, 14, kPlain},
    {"ProgressBytes", 80, 276, 446, 14, kPlain},
    {"Label19", 8, 294, 526, 14, kFooter},
    // Final page.
    {"Image8", 0, 0, kTallPictureWidth, kPagesHeight, kPlain},
    {"Label10", 176, 20, 350, 44, kBigTitle | kWrap},
    {"Label11", 176, 90, 350, 60, kWrap},
    {"Label12", 176, 250, 350, 16, kPlain},
    {"Label13", 176, 294, 350, 14, kFooter},
    // The wizard buttons on the bottom panel.
    {"PriorButton", 290, 11, 75, 25, kPlain},
    {"NextButton", 366, 11, 75, 25, kPlain},
    {"CancelButton", 456, 11, 75, 25, kPlain},
};

}  // namespace

const Place* PlaceOf(const std::string& name) {
    for (const Place& p : kPlaces)
        if (name == p.name) return &p;
    return nullptr;
}

bool IsPictureSheet(int page) {
    return page == kPageWelcome || page == kPageFinal;
}

std::vector<const Control*> TabOrder(const std::vector<const Control*>& focusable) {
    // The form creates its controls in the order its settings file keeps,
    // which is not always the order of the layout.
    struct Stop {
        int page, row, x;
        const Control* control;
    };
    std::vector<Stop> stops;
    for (const Control* c : focusable) {
        const Place* place = PlaceOf(c->name);
        if (!place) continue;
        const int page = c->page >= 0 ? c->page : kPageFinal + 1;
        stops.push_back({page, place->y + place->h / 2, place->x, c});
    }
    std::stable_sort(stops.begin(), stops.end(),
                     [](const Stop& a, const Stop& b) { return a.page != b.page ? a.page < b.page : a.row < b.row; });
    // Controls of one row differ in height by a few pixels; those whose
    // centres lie that close count as one row, which reads left to right.
    constexpr int kRowTolerance = 4;
    for (std::size_t first = 0; first < stops.size();) {
        std::size_t end = first + 1;
        while (end < stops.size() && stops[end].page == stops[first].page &&
               stops[end].row - stops[end - 1].row <= kRowTolerance)
            ++end;
        std::stable_sort(stops.begin() + long(first), stops.begin() + long(end),
                         [](const Stop& a, const Stop& b) { return a.x < b.x; });
        first = end;
    }
    std::vector<const Control*> order;
    for (const Stop& s : stops) order.push_back(s.control);
    return order;
}

void ApplyClick(const std::vector<Control*>& controls, Control& c, bool checked) {
    if (c.kind == ControlKind::RadioButton) {
        SetRadio(controls, c, true);
    } else if (c.kind == ControlKind::CheckBox) {
        c.checked = checked;
    }
    if (c.onChange) c.onChange();
}

void ApplyEdit(Control& c, std::string value) {
    if (c.onValidate) c.onValidate(value);
    const bool changed = value != c.caption;
    c.caption = value;
    if (changed && c.onChange) c.onChange();
}

Shown ShownOf(const Control& c) {
    Shown now;
    now.caption = c.caption;
    now.checked = c.checked;
    now.enabled = c.enabled;
    now.visible = c.visible;
    now.isDefault = c.isDefault;
    now.alert = c.alert;
    now.picture = c.picture;
    now.position = c.position;
    now.maximum = c.maximum;
    now.pageIndex = c.pageIndex;
    return now;
}

bool OnlyLastLineAndAddedChanged(const std::vector<std::string>& shown, const std::vector<std::string>& lines) {
    return !shown.empty() && shown.size() <= lines.size() && std::equal(shown.begin(), shown.end() - 1, lines.begin());
}

}  // namespace orv
