#include "wizard/FormORVSetup.h"

namespace orv {

void TfrmORVSetup::LoadSettings() {}

void TfrmORVSetup::SaveSettings() {}

}  // namespace orv
