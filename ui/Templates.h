// The plug-in's own dialog templates: the export options (200) and the export
// results (201).
#pragma once

#include "ui/DialogTemplate.h"

namespace tsy::ui {

inline constexpr int kIddExportOptions = 200;
inline constexpr int kIddExportResults = 201;

// Controls of the options dialog.
inline constexpr int kIdcOutputTextureMaps = 203;
inline constexpr int kIdcOutputEdges = 204;
inline constexpr int kIdcGenerateCameras = 206;
inline constexpr int kIdcUseVrmlOrientation = 207;
inline constexpr int kIdcIgnoreBackFaceMaterial = 208;
inline constexpr int kIdcAllowMirroredComponents = 209;
inline constexpr int kIdcCheckMaterialOverrides = 210;
inline constexpr int kIdcWriteCompactGeometry = 211;

// The text box of the results dialog.
inline constexpr int kIdcResultsText = 202;

// The built-in template with `id`, or null when there is none.
const DialogTemplate* FindOwnDialogTemplate(int id);

}  // namespace tsy::ui
