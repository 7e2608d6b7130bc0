// A written document read back by an independent reader and compared with
// the model it was exported from: one line that says whether they agree.
#pragma once

#include <optional>
#include <string>

#include "ModelFigures.h"

namespace tessary::check {

struct CheckRequest {
  std::string document;  // .wrl, or gzip-compressed .wrz / .wrl.gz
  std::string model;     // empty: only whether the document reads and its textures do
  ExportSettings settings;
  // The decimals the export rounded points to, when known (--precision).
  std::optional<int> precision;
  // How far a point may have moved, overriding the rule below.
  std::optional<double> tolerance;
};

enum class CheckResult { kAgrees, kDiffers, kUnreadable, kModelUnreadable };

struct CheckOutcome {
  CheckResult result = CheckResult::kUnreadable;
  std::string line;  // "DOCUMENT: ok (...)", "DOCUMENT: differs: ..." and so on, no newline
};

// How far a point of the document may lie from the model's: a millionth of
// the model's box diagonal, or half a step of the decimals the points are
// written with in each of the three axes (sqrt(3) / 2 * 10^-P), whichever is
// larger; P is `precision` when given, else the most decimals of the
// document's points but at least 3. The reader's single precision adds a
// millionth of the largest coordinate.
double PointTolerance(double diagonal, double largestCoordinate, int decimals);

// Reads the document back and, with a model, measures the model and
// compares: the triangles exactly, the area of the sides, the box, the line
// length within what moving every point by the tolerance can change, and
// the textures the document names, which must be files beside it that
// decode.
CheckOutcome CheckDocument(const CheckRequest& request);

}  // namespace tessary::check
