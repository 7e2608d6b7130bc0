// The plug-in's two dialogs: the export options and the export results.
#pragma once

#include <string_view>

#include "support/UString.h"
#include "tessary/prefs/Preferences.h"
#include "ui/Dialog.h"
#include "ui/Templates.h"

namespace tsy::ui {

// The eight export options as check boxes. "Ignore back of face material"
// shows the double-sided-faces option inverted.
class CExportOptionsDlg : public CDialog {
public:
  static constexpr int IDD = kIddExportOptions;
  CExportOptionsDlg() : CDialog(IDD) {}

  BOOL ignoreBackFaceMaterial = 0;
  BOOL generateCameras = 0;
  BOOL useVrmlOrientation = 0;
  BOOL outputEdges = 0;
  BOOL outputTextureMaps = 0;
  BOOL allowMirroredComponents = 0;
  BOOL checkMaterialOverrides = 0;
  BOOL writeCompactGeometry = 0;

protected:
  void DoDataExchange(CDataExchange& dx) override;
};

// Shows `text` in a read-only text box.
class CExportResultsDlg : public CDialog {
public:
  static constexpr int IDD = kIddExportResults;
  CExportResultsDlg() : CDialog(IDD) {}

  ostra_ustring text;

  // Puts `text` into the text box (nothing when the template lacks it).
  bool OnInitDialog() override;
};

// `text` with every "\n" replaced by "\r\n", scanning left to right; a
// "\r\n" already there therefore becomes "\r\r\n".
ostra_ustring ToDialogLineBreaks(std::u16string_view text);

// Shows the options dialog with the options read from `prefs` and, when it
// ends with OK, stores all eight back; any other ending stores nothing.
// Templates come from this plug-in's resource context. Never throws: a
// failure (no template, a store that throws) leaves the dialog unshown or the
// store as far as it got.
void RunOptionsDialog(ostra::prefs::IPreferences& prefs);
void RunOptionsDialog();  // with ostra::prefs::Get()

// Shows `text` (lines ending in "\n") in the results dialog. Never throws.
void ShowResultsDialog(const ostra_ustring& text);

}  // namespace tsy::ui
