// DEF names and texture file names of the VRML writer.
#pragma once

#include <cstdint>
#include <map>

#include "support/UString.h"

namespace vrml {

// Every DEF name handed out in one document, with a counter per base name
// used to number its repeats. Ordered by UTF-16 code unit.
using NameRegistry = std::map<ostra_ustring, std::uint32_t>;

// Replaces every code unit that is not an ASCII letter or digit by "_"; the
// length does not change.
ostra_ustring SanitizeName(const ostra_ustring& text);

// True when `name` can follow DEF or USE: non-empty, only ASCII letters,
// digits and "_", and not starting with a digit.
bool IsValidIdentifier(const ostra_ustring& name);

// Returns a name no earlier call on `registry` returned, and registers it.
// The candidate is SanitizeName(prefix + base), with "_" put in front when it
// would be empty or start with a digit; so the result is always a valid
// identifier, also for an empty base (prefix "GRP_" and base "" give "GRP_").
// A candidate already taken gets the lowest free number n above its counter:
// candidate + "_" + n when it ends in a digit, candidate + n otherwise.
// Three bases "Wall" give GRP_Wall, GRP_Wall1, GRP_Wall2; three "Level 2"
// give GRP_Level_2, GRP_Level_2_1, GRP_Level_2_2.
ostra_ustring MakeUniqueName(NameRegistry& registry, const ostra_ustring& base, const ostra_ustring& prefix);

// Keeps a file name whose extension (after the last ".", which must come after
// the last "/") is exactly "bmp", "jpg", "png" or "tif"; replaces any other
// extension, dot included, by ".jpg"; leaves a name without extension alone.
// "photo.jpeg" -> "photo.jpg", "scan.JPG" -> "scan.jpg", "shot.tif" unchanged.
ostra_ustring NormalizeTextureExtension(const ostra_ustring& fileName);

}  // namespace vrml
