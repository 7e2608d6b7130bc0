// The plug-in's user options as the command line names them: a flag to turn
// each on and off for one export, and the names `tessary options --set`
// takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/text/Translate.h"

struct OptionFlag {
  const char* flag;     // without dashes: "edges" for --edges and --no-edges
  const char16_t* key;  // the preference key, as the plug-in reads it
  const char* help;     // in English; _(help) in the language in use
};

inline constexpr OptionFlag kOptionFlags[] = {
    {"double-sided", u"ExportDoubleSidedFaces", N_("write both sides of faces")},
    {"cameras", u"ExportCameras", N_("write the camera and scenes as viewpoints")},
    {"vrml-orientation", u"ExportUseVRMLOrientation", N_("turn the model to VRML's y-up")},
    {"edges", u"ExportEdges", N_("write edges as lines")},
    {"textures", u"ExportTextureMaps", N_("write texture images beside the output")},
    {"mirrored-components", u"ExportAllowMirroredComponents", N_("reuse definitions for mirrored instances")},
    {"material-overrides", u"ExportMaterialOverrides", N_("apply instance materials to default-material faces")},
    {"compact", u"ExportCompactGeometry", N_("write shared points, normals and coloured lines")},
};

// The option named `name`: its preference key or its flag without dashes,
// in any letter case. Null for any other name.
const OptionFlag* FindOption(std::string_view name);

// The preference key as UTF-8 ("ExportEdges").
std::string KeyName(const OptionFlag& option);

// The decimals --precision takes: a whole number in decimal digits from 0
// to kMaxExportPrecision (options/ExportOptions.h); empty for anything else.
std::optional<int> ParsePrecision(std::string_view text);

// A value as a person writes it: on/off, true/false, yes/no or 1/0, in any
// letter case; empty for anything else.
std::optional<bool> ParseOnOff(std::string_view text);

// "--NAME VALUE" or "--NAME=VALUE" at args[i]: true when it is that option,
// with `value` set to its value (and `i` moved past a separate value), or
// empty when the value is missing at the end.
bool OptionWithValue(const std::vector<std::string_view>& args, std::size_t& i, std::string_view name,
                     std::optional<std::string_view>& value);
