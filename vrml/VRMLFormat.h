// Numbers, vectors and rotations as they appear in a VRML document, and the
// rotation that turns VRML's default viewing frame onto a given one.
#pragma once

#include <string>
#include <string_view>

#include "support/Geometry.h"
#include "support/UString.h"

namespace vrml {

using ostra::utils::Point3d;
using ostra::utils::Vector3d;

// `value` with `precision` decimals, rounded as "%.*f" does, then trailing
// zeros and a trailing point dropped: (0.1 + 0.2, 3) -> "0.3", (-0.0, 3) ->
// "-0", (100.0, 3) -> "100", (-0.0004, 3) -> "-0". The decimal point is "."
// whatever the process locale. Not finite values (nan, inf) give "0".
ostra_ustring FormatNumber(double value, int precision);

// The three numbers at precision 3, separated by single spaces.
ostra_ustring FormatVector(double x, double y, double z);
ostra_ustring FormatVector(const Vector3d& v);
ostra_ustring FormatPoint(const Point3d& p);

// Axis x, y, z and the angle, each at precision 6, separated by spaces. The
// angle is taken as a float: 3.14159265358979 prints as 3.141593.
ostra_ustring FormatRotation(const Vector3d& axis, float angle);

// Finds the rotation taking the default direction (0, 0, -1) onto `direction`
// and the default up (0, 1, 0) onto `up`. Normalizes both in place, and makes
// `up` perpendicular to `direction`. Sets `axis` (unit, right-handed) and
// `angle` (radians, 0 to pi). Returns false when there is nothing to write:
// the frame is the default one up to a roll below 0.001 radians.
//
// An up vector that is zero or parallel to the direction gives no frame: the
// up of the numbers' own frame, (0, 1, 0), stands in for it, or (0, 0, 1) when
// the direction runs along y. A zero direction gives false (the default
// frame). The axis written is never zero.
bool RotationFromFrame(Vector3d& direction, Vector3d& up, Vector3d& axis, double& angle);

// Appends `text` as UTF-8 that any reader takes inside the quotes of a VRML
// string: "\"" and "\\" get a "\\" in front; control characters (U+0000 to
// U+001F, U+007F to U+009F) become spaces; noncharacters (U+FDD0 to U+FDEF,
// U+FFFE and U+FFFF of every plane) and unpaired surrogates become U+FFFD.
// Other text is converted unchanged.
void AppendVrmlString(std::u16string_view text, std::string& out);

}  // namespace vrml
