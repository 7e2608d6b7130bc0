// The eight user options of an export: their keys, defaults, the preference
// section that keeps them, and the operations that read, merge and save them.
#pragma once

#include <array>

#include "support/UString.h"
#include "support/Variant.h"
#include "tessary/prefs/Preferences.h"

// Ordered map from key to value, ordered by plain code-unit comparison.
using OptionsDictionary = ostra::utils::Variant::Dictionary;

// Preference section holding one boolean entry per option key.
inline constexpr const char16_t* kOptionsSection = u"VRML Exporter";

struct ExportOptionKey {
  const char16_t* key;
  bool defaultValue;
};

// The eight keys with their defaults, in the order every operation below
// visits them.
inline constexpr std::array<ExportOptionKey, 8> kExportOptionKeys{{
    {u"ExportDoubleSidedFaces", true},
    {u"ExportCameras", true},
    {u"ExportUseVRMLOrientation", false},
    {u"ExportEdges", true},
    {u"ExportTextureMaps", true},
    {u"ExportAllowMirroredComponents", false},
    {u"ExportMaterialOverrides", true},
    {u"ExportCompactGeometry", false},
}};

// A per-export key beside the eight, never stored: the decimals of the
// document's coordinates (vrml CVRMLFile::SetPrecision), a whole number
// from 0 to kMaxExportPrecision. Without it each form writes its own.
inline constexpr const char16_t* kExportPrecisionKey = u"ExportPrecision";
inline constexpr int kMaxExportPrecision = 17;

// The value of kExportPrecisionKey in `host` when it holds a whole number
// (any integer kind) from 0 to kMaxExportPrecision; -1 otherwise.
int ExportPrecisionOf(const OptionsDictionary& host);

// Reads the eight options from `prefs` (the default of each where nothing is
// stored) into a new dictionary holding exactly the eight keys, each a bool.
OptionsDictionary BuildOptionsFromPreferences(const ostra::prefs::IPreferences& prefs);
OptionsDictionary BuildOptionsFromPreferences();  // from ostra::prefs::Get()

// Copies the host's value of each of the eight keys that `host` holds into
// `local`, keeping the value's kind. Other host keys, including ones that
// differ only in letter case, are ignored.
void MergeHostOptions(const OptionsDictionary& host, OptionsDictionary& local);

// Stores the eight options of `options` as bools (a missing key is inserted
// empty, which stores false). Exceptions of the store propagate.
void SaveOptionsToPreferences(OptionsDictionary& options, ostra::prefs::IPreferences& prefs);
void SaveOptionsToPreferences(OptionsDictionary& options);  // to ostra::prefs::Get()
