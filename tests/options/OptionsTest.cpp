/*
 * Tests the export options layer: building the eight boolean options from a preferences store,
 * merging options from the host by exact key, saving them back in table order, and reading a
 * per-export precision. Each test makes its own FakePreferences, so no state is shared between
 * them. Flags turns a dictionary into an eight-character string so that each expected state can be
 * written as one literal.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "options/ExportOptions.h"
#include "tests/common/FakePreferences.h"

using ostra::utils::Variant;

namespace {

using tsy_test::FakePreferences;

// The eight values of a dictionary as "1"/"0" in table order; "-" for a
// missing key.
std::string Flags(const OptionsDictionary& options) {
  // The loop walks kExportOptionKeys rather than the map, so the table fixes the character order;
  // the default dictionary with ExportEdges removed would give "110-1010".
  std::string out;
  for (const auto& option : kExportOptionKeys) {
    const auto it = options.find(option.key);
    out += it == options.end() ? '-' : (it->second.ToBool() ? '1' : '0');
  }
  return out;
}

TEST(OptionsTest, EmptyStoreGivesTheDefaults) {
  FakePreferences prefs;
  const OptionsDictionary options = BuildOptionsFromPreferences(prefs);
  EXPECT_EQ(options.size(), 8u);
  // double-sided, cameras, VRML orientation, edges, textures, mirrored, overrides, compact
  EXPECT_EQ(Flags(options), "11011010");
  // Every built value must be a real bool, not just a value that converts to true or false.
  for (const auto& [key, value] : options) EXPECT_EQ(value.GetKind(), Variant::kBool);
}

TEST(OptionsTest, StoredValuesAreRead) {
  FakePreferences prefs;
  prefs.bools[{u"VRML Exporter", u"ExportDoubleSidedFaces"}] = false;
  prefs.bools[{u"VRML Exporter", u"ExportUseVRMLOrientation"}] = true;
  prefs.bools[{u"Other", u"ExportEdges"}] = false;  // another section
  // Double-sided stored false clears the first flag and orientation stored true sets the third.
  // ExportEdges under "Other" is ignored, so the fourth flag keeps its default of 1.
  EXPECT_EQ(Flags(BuildOptionsFromPreferences(prefs)), "01111010");
}

TEST(OptionsTest, MergeTakesOnlyTheEightKeysExactly) {
  const struct {
    const char* name;
    OptionsDictionary host;
    std::string expected;
  } cases[] = {
      {"nothing", {}, "11011010"},
      {"edges off", {{u"ExportEdges", Variant(false)}}, "11001010"},
      {"letter case differs", {{u"exportedges", Variant(false)}}, "11011010"},
      {"other keys only", {{u"Foo", Variant(false)}, {u"ExportEdgesX", Variant(false)}}, "11011010"},
      {"int32 zero", {{u"ExportCameras", Variant::FromInt32(0)}}, "10011010"},
      {"double 2.5", {{u"ExportUseVRMLOrientation", Variant::FromDouble(2.5)}}, "11111010"},
      {"string is false", {{u"ExportTextureMaps", Variant::FromString(u"true")}}, "11010010"},
      {"empty is false", {{u"ExportMaterialOverrides", Variant()}}, "11011000"},
      {"compact on", {{u"ExportCompactGeometry", Variant(true)}}, "11011011"},
  };
  FakePreferences prefs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from the defaults, so one case's merge cannot leak into the next.
    OptionsDictionary local = BuildOptionsFromPreferences(prefs);
    MergeHostOptions(c.host, local);
    EXPECT_EQ(Flags(local), c.expected);
    // The size stays at eight, so keys that match only loosely, like "exportedges" or
    // "ExportEdgesX", are never inserted.
    EXPECT_EQ(local.size(), 8u);
  }
}

TEST(OptionsTest, MergeKeepsTheHostKindAndInsertsMissingKeys) {
  OptionsDictionary local;
  // Merging into an empty dictionary inserts the key and keeps its int32 kind instead of
  // converting it to bool.
  MergeHostOptions({{u"ExportCameras", Variant::FromInt32(0)}}, local);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[u"ExportCameras"].GetKind(), Variant::kInt32);
}

TEST(OptionsTest, SaveWritesEightBoolsInTableOrder) {
  FakePreferences prefs;
  OptionsDictionary options{{u"ExportEdges", Variant::FromDouble(2.5)},
                            {u"ExportCameras", Variant(false)},
                            {u"Unrelated", Variant(true)}};
  // Values are written by truthiness, so a double of 2.5 saves as 1. Keys that are absent are
  // written as 0, not as their defaults, and "Unrelated" is not written at all.
  SaveOptionsToPreferences(options, prefs);
  EXPECT_EQ(prefs.calls, (std::vector<std::string>{
                             "VRML Exporter/ExportDoubleSidedFaces=0",
                             "VRML Exporter/ExportCameras=0",
                             "VRML Exporter/ExportUseVRMLOrientation=0",
                             "VRML Exporter/ExportEdges=1",
                             "VRML Exporter/ExportTextureMaps=0",
                             "VRML Exporter/ExportAllowMirroredComponents=0",
                             "VRML Exporter/ExportMaterialOverrides=0",
                             "VRML Exporter/ExportCompactGeometry=0",
                         }));
  // The dictionary held three entries, two of them option keys, so six keys were inserted: 3 + 6 =
  // 9.
  EXPECT_EQ(options.size(), 9u);  // the missing keys were inserted
  // Reading back returns exactly what was saved, not the defaults.
  EXPECT_EQ(Flags(BuildOptionsFromPreferences(prefs)), "00010000");
}

// The per-export precision is taken from any whole-number kind from 0 to
// 17; anything else leaves each form its own decimals.
TEST(OptionsTest, PrecisionIsAWholeNumberOfDecimals) {
  // 18 and -1 fall outside 0..17. Bool, double 6.0, string "6" and empty are not whole-number
  // kinds, so each of these gives -1.
  const std::pair<Variant, int> cases[] = {
      {Variant::FromInt32(9), 9},    {Variant::FromInt64(0), 0},       {Variant::FromInt8(17), 17},
      {Variant::FromInt16(18), -1},  {Variant::FromInt64(-1), -1},     {Variant(true), -1},
      {Variant::FromDouble(6.0), -1}, {Variant::FromString(u"6"), -1}, {Variant(), -1},
  };
  for (const auto& [value, decimals] : cases) {
    // ExportCompactGeometry sits beside the precision key to show that other keys do not change
    // the result.
    OptionsDictionary host{{u"ExportCompactGeometry", Variant(true)}, {kExportPrecisionKey, value}};
    EXPECT_EQ(ExportPrecisionOf(host), decimals) << value.GetKind();
  }
  EXPECT_EQ(ExportPrecisionOf(OptionsDictionary{}), -1);
  // Not one of the stored options.
  OptionsDictionary local = BuildOptionsFromPreferences(FakePreferences{});
  MergeHostOptions({{kExportPrecisionKey, Variant::FromInt32(9)}}, local);
  // The merge leaves the precision key out of the local dictionary.
  EXPECT_EQ(local.count(kExportPrecisionKey), 0u);
}

}  // namespace
