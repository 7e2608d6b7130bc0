// Stand-ins for a plug-in built without the dialog library: no options dialog,
// and the results text printed on standard output.
#include <cstdio>
#include <string>

#include "plugin/DialogHooks.h"

namespace tsy::ui {

void RunOptionsDialog() {}

void ShowResultsDialog(const ostra_ustring& text) {
  const std::string utf8 = ostra::utils::Utf16ToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tsy::ui
