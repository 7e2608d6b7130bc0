/*
 * Connects the options and results dialogs to the preferences. RunOptionsDialog copies eight flags
 * from the options dictionary into the dialog's fields, runs it modally, and writes them back only
 * after OK. DoDataExchange moves those fields to and from the check boxes. Both runners switch to
 * the plug-in's resource context first and swallow every exception.
 */
#include "ui/ExportDialogs.h"

#include "options/ExportOptions.h"
#include "ui/ResourceContext.h"

namespace tsy::ui {

void CExportOptionsDlg::DoDataExchange(CDataExchange& dx) {
  CDialog::DoDataExchange(dx);
  // Each check box id is bound to its field; `dx` decides the direction of the copy.
  DDX_Check(dx, kIdcGenerateCameras, generateCameras);
  DDX_Check(dx, kIdcUseVrmlOrientation, useVrmlOrientation);
  DDX_Check(dx, kIdcOutputEdges, outputEdges);
  DDX_Check(dx, kIdcOutputTextureMaps, outputTextureMaps);
  DDX_Check(dx, kIdcIgnoreBackFaceMaterial, ignoreBackFaceMaterial);
  DDX_Check(dx, kIdcAllowMirroredComponents, allowMirroredComponents);
  DDX_Check(dx, kIdcCheckMaterialOverrides, checkMaterialOverrides);
  DDX_Check(dx, kIdcWriteCompactGeometry, writeCompactGeometry);
}

bool CExportResultsDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Runs after the base initialization, and only when the controls exist.
  if (CDialogControls* controls = GetControls()) controls->SetText(kIdcResultsText, text);
  return true;
}

ostra_ustring ToDialogLineBreaks(std::u16string_view text) {
  ostra_ustring out;
  // The extra room guesses one added carriage return per eight characters, so typical text needs
  // no regrowth.
  out.reserve(text.size() + text.size() / 8 + 1);
  for (const char16_t c : text) {
    // Example: a, newline, b becomes a, carriage return, newline, b.
    if (c == u'\n') out += u'\r';
    out += c;
  }
  return out;
}

namespace {

bool Flag(const OptionsDictionary& options, const char16_t* key) {
  const auto it = options.find(key);
  // A missing key reads as false.
  return it != options.end() && it->second.ToBool();
}

}  // namespace

void RunOptionsDialog(ostra::prefs::IPreferences& prefs) {
  try {
    // Keeps the plug-in's resource module current until the scope ends, so DoModal finds its
    // template there.
    CResourceContextSwitch context;
    OptionsDictionary options = BuildOptionsFromPreferences(prefs);

    CExportOptionsDlg dialog;
    // The check box shows the inverse of the double-sided option, so it is negated here and again
    // when stored.
    dialog.ignoreBackFaceMaterial = !Flag(options, u"ExportDoubleSidedFaces");
    dialog.generateCameras = Flag(options, u"ExportCameras");
    dialog.useVrmlOrientation = Flag(options, u"ExportUseVRMLOrientation");
    dialog.outputEdges = Flag(options, u"ExportEdges");
    dialog.outputTextureMaps = Flag(options, u"ExportTextureMaps");
    dialog.allowMirroredComponents = Flag(options, u"ExportAllowMirroredComponents");
    dialog.checkMaterialOverrides = Flag(options, u"ExportMaterialOverrides");
    dialog.writeCompactGeometry = Flag(options, u"ExportCompactGeometry");

    if (dialog.DoModal() != kIdOk) return;

    options[u"ExportDoubleSidedFaces"] = dialog.ignoreBackFaceMaterial != 1;
    options[u"ExportTextureMaps"] = dialog.outputTextureMaps != 0;
    options[u"ExportEdges"] = dialog.outputEdges != 0;
    options[u"ExportCameras"] = dialog.generateCameras != 0;
    options[u"ExportUseVRMLOrientation"] = dialog.useVrmlOrientation != 0;
    options[u"ExportAllowMirroredComponents"] = dialog.allowMirroredComponents != 0;
    options[u"ExportMaterialOverrides"] = dialog.checkMaterialOverrides != 0;
    options[u"ExportCompactGeometry"] = dialog.writeCompactGeometry != 0;
    SaveOptionsToPreferences(options, prefs);
  } catch (...) {
    // The host's call must not see an exception; what was stored stays.
  }
}

void RunOptionsDialog() {
  try {
    RunOptionsDialog(ostra::prefs::Get());
  } catch (...) {
  }
}

void ShowResultsDialog(const ostra_ustring& text) {
  try {
    CResourceContextSwitch context;
    CExportResultsDlg dialog;
    dialog.text = ToDialogLineBreaks(text);
    dialog.DoModal();
  } catch (...) {
  }
}

}  // namespace tsy::ui
