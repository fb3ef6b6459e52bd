#include "wizard/FormORVSetup.h"

namespace orv {

void TfrmORVSetup::EstimateSpace(const std::string& name, InstallPage installPage) {
    (void)name;
    (void)installPage;
}

void TfrmORVSetup::ShowSummary() {
    PriorButton->visible = true;
    ShowPage(kPageConfirm);
}

}  // namespace orv
