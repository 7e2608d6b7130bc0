// The plug-in's two dialogs, as the exporter object calls them. The dialog
// library (ui/) defines both; a plug-in built without it uses the plain
// stand-ins of DialogFallbacks.cpp.
#pragma once

#include "support/UString.h"

namespace tsy::ui {

// Shows the options dialog with the stored options and stores the chosen ones
// when the user confirms.
void RunOptionsDialog();

// Shows `text` (lines ending in "\n") in the results dialog.
void ShowResultsDialog(const ostra_ustring& text);

}  // namespace tsy::ui
