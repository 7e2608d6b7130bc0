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
// written with in each of the three axes (sqrt(3) / 2 * 10^-P) times
// `spread`, whichever is larger. P is `precision` when given; else, for a
// compact document (or one with more decimals than the default form's
// three), the decimals the model's size needs or the most the document
// shows, whichever is more (trimmed zeros show fewer than were kept); else
// 3. `spread` is, for a step given or the default form's, the largest scale
// of a Transform above a point, plus one when one moves it (its translation
// is rounded too); a compact document keeps its points within a millionth
// of the model's size through its Transforms, and its spread is 1. The
// reader's single precision adds a millionth of the largest coordinate.
double PointTolerance(double diagonal, double largestCoordinate, int decimals, double spread = 1);

// The decimals P above.
int RoundingDecimals(const CheckRequest& request, int documentDecimals, double diagonal);

// Reads the document back and, with a model, measures the model and
// compares: the triangles exactly, the area of the sides, the box, the line
// length within what moving every point by the tolerance can change, and
// the textures the document names, which must be files beside it that
// decode.
CheckOutcome CheckDocument(const CheckRequest& request);

}  // namespace tessary::check
