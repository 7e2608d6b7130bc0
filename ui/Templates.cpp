/*
 * Holds the two built-in dialog templates as constexpr arrays and finds one by id with a linear
 * search. The returned pointers refer to these static arrays, so they stay valid for the whole
 * program.
 */
#include "ui/Templates.h"

#include <array>

namespace tsy::ui {
namespace {

constexpr std::uint32_t kDialogFrame = kDialogModalFrame | kDialogCaption | kDialogSystemMenu;
constexpr const char* kFontName = "MS Shell Dlg";
constexpr int kFontPointSize = 8;

// OK and Cancel come first in tab order, then the group box around the first three check boxes.
// Its top of 5 plus height 60 ends at 65, below the third check box's bottom at 59.
constexpr std::array<ControlTemplate, 11> kOptionsControls{{
    {kIdOk, ControlKind::kDefaultPushButton, "OK", 109, 152, 50, 14, 0},
    {kIdCancel, ControlKind::kPushButton, "Cancel", 162, 152, 50, 14, 0},
    {kIdNone, ControlKind::kGroupBox, "Appearance", 5, 5, 207, 60, 0},
    {kIdcOutputTextureMaps, ControlKind::kAutoCheckBox, "Output texture maps", 17, 17, 193, 10, 0},
    {kIdcIgnoreBackFaceMaterial, ControlKind::kAutoCheckBox, "Ignore back of face material", 17, 33,
     193, 10, 0},
    {kIdcOutputEdges, ControlKind::kAutoCheckBox, "Output edges", 17, 49, 193, 10, 0},
    {kIdcUseVrmlOrientation, ControlKind::kAutoCheckBox, "Use VRML standard orientation", 17, 69,
     193, 10, 0},
    {kIdcGenerateCameras, ControlKind::kAutoCheckBox, "Generate cameras", 17, 85, 193, 10, 0},
    {kIdcAllowMirroredComponents, ControlKind::kAutoCheckBox, "Allow mirrored components", 17, 101,
     193, 10, 0},
    {kIdcCheckMaterialOverrides, ControlKind::kAutoCheckBox, "Check for material overrides", 17,
     117, 193, 10, 0},
    {kIdcWriteCompactGeometry, ControlKind::kAutoCheckBox, "Write compact geometry", 17, 133, 193,
     10, 0},
}};

// The text box is the only edit control, so it is the dialog's scroll target, and OK is the only
// control that takes the focus.
constexpr std::array<ControlTemplate, 2> kResultsControls{{
    {kIdOk, ControlKind::kDefaultPushButton, "OK", 147, 187, 50, 14, 0},
    {kIdcResultsText, ControlKind::kEdit, "", 5, 5, 192, 177,
     kControlMultiLine | kControlReadOnly | kControlBorder | kControlVScroll},
}};

// Each template points at its controls array and gives its size, the pair that
// DialogTemplate::Controls turns into a span.
constexpr std::array<DialogTemplate, 2> kTemplates{{
    {kIddExportOptions, "VRML Export options", 217, 171, kDialogFrame, kFontName, kFontPointSize,
     kOptionsControls.data(), kOptionsControls.size()},
    {kIddExportResults, "VRML Export results", 202, 206, kDialogFrame, kFontName, kFontPointSize,
     kResultsControls.data(), kResultsControls.size()},
}};

}  // namespace

const DialogTemplate* FindOwnDialogTemplate(int id) {
  for (const DialogTemplate& t : kTemplates) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

}  // namespace tsy::ui
