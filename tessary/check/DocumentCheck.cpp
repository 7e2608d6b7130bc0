/*
 * Checks a written document against what it claims to show. It reads the document's figures and
 * confirms that every texture it names exists beside it and decodes. When a model path is given,
 * it also measures the model and compares the two: triangle sides, side area, bounding box, the
 * point sets in both directions, textures, segment count and line length. Each comparison uses a
 * point tolerance derived from the rounding decimals. Every problem found is joined into one
 * outcome line with a result kind, and unreadable input returns early with its own kind.
 */
#include "DocumentCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "NearPoints.h"
#include "TextureImage.h"
#include "tessary/text/Translate.h"
#include "vrml/ModelDecimals.h"

namespace tessary::check {

namespace {

// Doubles sum millions of small areas: their rounding stays far below this.
constexpr double kSumRounding = 1e-9;

// Seven significant digits, so 0.1234567891 prints as "0.1234568".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

// Three significant digits; used only for the tolerance shown in the agreeing line.
std::string Short(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// Relative difference of value from reference in percent: value 101 against 100 gives "1%". A zero
// reference always reports 100%.
std::string Percent(double value, double reference) {
  char text[32];
  const double share = reference != 0 ? std::fabs(value - reference) / std::fabs(reference) * 100 : 100;
  std::snprintf(text, sizeof text, "%.3g%%", share);
  return text;
}

std::string BoxText(const Box& box) {
  if (box.empty) return _("empty");
  return "[" + Number(box.low[0]) + " " + Number(box.low[1]) + " " + Number(box.low[2]) + " .. " +
         Number(box.high[0]) + " " + Number(box.high[1]) + " " + Number(box.high[2]) + "]";
}

// "a/b.wrl" gives "a", "/b.wrl" gives "/", and a bare "b.wrl" gives ".".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What is wrong with each texture the document names: a file beside it
// that is missing or does not decode.
void CheckTextures(const std::string& document, const DocumentFigures& figures, std::vector<std::string>& problems) {
  const std::string folder = FolderOf(document);
  for (const std::string& url : figures.textures) {
    // An absolute url is used as it stands; any other is taken relative to the document's folder.
    const std::string path = !url.empty() && url[0] == '/' ? url : folder + "/" + url;
    struct stat st {};
    // A failed stat or anything that is not a regular file, such as a directory, counts as
    // missing, and decoding is then skipped.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      problems.push_back(Tr("texture %s is missing", url));
      continue;
    }
    tessary::image::Pixels pixels;
    std::string why;
    if (!tessary::image::ReadImage(path, pixels, why)) problems.push_back(Tr("texture %s does not decode: %s", url, why));
  }
}

std::string PointText(const Point& p) { return "(" + Number(p[0]) + " " + Number(p[1]) + " " + Number(p[2]) + ")"; }

// The points of `points` with no point of `set` within its radius: how many,
// and the first.
std::uint64_t Lone(const std::vector<Point>& points, const NearPoints& set, Point& first) {
  std::uint64_t count = 0;
  for (const Point& p : points) {
    if (set.Near(p)) continue;
    // Only the first lone point is copied to first; when none is lone, first keeps whatever it
    // held.
    if (count++ == 0) first = p;
  }
  return count;
}

std::string TextureCount(std::size_t count) { return TrN("%s texture", "%s textures", count, count); }

}  // namespace

// Rounding each coordinate to step moves a point by at most half a step per axis, so half of
// sqrt(3) times step in all, scaled by spread. For example, decimals 3, spread 1 and diagonal 100
// give max(1e-4, 0.000866) = 0.000866, plus a millionth of the largest coordinate.
double PointTolerance(double diagonal, double largestCoordinate, int decimals, double spread) {
  const double step = std::pow(10.0, -decimals);
  return std::max(1e-6 * diagonal, 0.5 * std::sqrt(3.0) * step * spread) + 1e-6 * largestCoordinate;
}

// An explicit precision wins. Compact output, or a document written with more than 3 decimals,
// takes the largest of 3, the document's decimals and the decimals the model size calls for.
// Anything else uses 3.
int RoundingDecimals(const CheckRequest& request, int documentDecimals, double diagonal) {
  if (request.precision) return *request.precision;
  if (request.settings.compact || documentDecimals > 3)
    return std::max({3, documentDecimals, vrml::DecimalsForSize(diagonal)});
  return 3;
}

CheckOutcome CheckDocument(const CheckRequest& request) {
  CheckOutcome outcome;
  // The model is compared only when a model path is given, and the document is read accordingly.
  const bool compare = !request.model.empty();
  DocumentFigures document;
  std::string error;
  if (!ReadDocument(request.document, compare, document, error)) {
    outcome.result = CheckResult::kUnreadable;
    outcome.line = Tr("%s: unreadable: %s", request.document, error);
    return outcome;
  }
  std::vector<std::string> problems;
  CheckTextures(request.document, document, problems);
  // Without a model, only texture problems decide the result.
  if (!compare) {
    outcome.result = problems.empty() ? CheckResult::kAgrees : CheckResult::kDiffers;
    std::string problemText;
    for (const std::string& p : problems) problemText += (problemText.empty() ? "" : "; ") + p;
    outcome.line = problems.empty()
                       ? Tr("%s: ok (reads; %s present and decodable)", request.document,
                            TextureCount(document.textures.size()))
                       : Tr("%s: differs: %s", request.document, problemText);
    return outcome;
  }

  ModelFigures model;
  if (!MeasureModel(request.model, request.settings, model, error)) {
    outcome.result = CheckResult::kModelUnreadable;
    outcome.line = Tr("%s: cannot read the model %s: %s", request.document, request.model, error);
    return outcome;
  }

  double largest = 0;
  // The largest absolute coordinate of the model's box; it stays 0 for an empty box.
  for (int i = 0; i < 3 && !model.box.empty; ++i)
    largest = std::max({largest, std::fabs(model.box.low[i]), std::fabs(model.box.high[i])});
  const int decimals = RoundingDecimals(request, document.decimals, model.box.Diagonal());
  // A compact document keeps every point, Transforms applied, within a
  // millionth of the model's size; a stated step holds for the numbers as
  // written, before the Transforms carry them.
  const bool compactRule = !request.precision && (request.settings.compact || document.decimals > 3);
  // Under a stated step, the written numbers are magnified by the largest scale, and a translation
  // adds one more step's worth: scale 2 with a translation gives spread 3.
  const double spread = compactRule ? 1.0 : document.largestScale + (document.translated ? 1 : 0);
  const double delta =
      request.tolerance.value_or(PointTolerance(model.box.Diagonal(), largest, decimals, spread));
  // Each model triangle is expected once per side, front and back.
  constexpr unsigned sides = 2;

  if (model.untriangulated != 0)
    problems.push_back(TrN("%s face of the model cannot be triangulated", "%s faces of the model cannot be triangulated",
                           model.untriangulated, model.untriangulated));
  const std::uint64_t triangleSides = model.triangles * sides;
  if (document.triangleSides != triangleSides)
    problems.push_back(Tr("triangle sides %s against %s in the model", document.triangleSides, triangleSides));
  // Each corner moved by delta changes a triangle's area by at most half of
  // delta times the opposite side, and by 2 delta^2 more together.
  const double areaSides = model.frontArea + model.backArea;
  // The bound is summed over both sides: half of delta times the summed perimeters, plus 2 delta
  // squared per triangle, plus the summation rounding of the total area.
  const double areaTolerance = sides * (0.5 * delta * model.perimeters + 2 * delta * delta * double(model.triangles)) +
                               kSumRounding * areaSides;
  if (std::fabs(document.areaSides - areaSides) > areaTolerance)
    problems.push_back(Tr("area of the sides %s against %s in the model (%s)", Number(document.areaSides),
                          Number(areaSides), Percent(document.areaSides, areaSides)));
  // Two empty boxes agree; otherwise each bound must lie within delta.
  bool boxAgrees = document.box.empty == model.box.empty;
  for (int i = 0; i < 3 && boxAgrees && !model.box.empty; ++i)
    boxAgrees = std::fabs(document.box.low[i] - model.box.low[i]) <= delta &&
                std::fabs(document.box.high[i] - model.box.high[i]) <= delta;
  if (!boxAgrees)
    problems.push_back(Tr("box %s against %s in the model", BoxText(document.box), BoxText(model.box)));
  // Point by point: every corner and end the document shows lies near one
  // of the model's, and the other way round.
  {
    // Both point lists are handed over with std::move to sets that answer whether a point lies
    // within delta of one of theirs.
    const NearPoints modelPoints(std::move(model.points), delta);
    const NearPoints documentPoints(std::move(document.points), delta);
    Point first{};
    // Checked both ways, so neither extra document points nor dropped model points go unnoticed.
    if (const std::uint64_t off = Lone(documentPoints.Points(), modelPoints, first); off != 0)
      problems.push_back(TrN("%s point lies off the model, at %s", "%s points lie off the model, the first at %s", off,
                             off, PointText(first)));
    if (const std::uint64_t missing = Lone(modelPoints.Points(), documentPoints, first); missing != 0)
      problems.push_back(TrN("%s point of the model is missing, at %s",
                             "%s points of the model are missing, the first at %s", missing, missing,
                             PointText(first)));
  }
  // A missing texture is reported only when texture output was asked for.
  if (request.settings.textures && model.texturedFaces != 0 && document.textures.empty())
    problems.push_back(TrN("%s face of the model is textured, but the document names no texture",
                           "%s faces of the model are textured, but the document names no texture",
                           model.texturedFaces, model.texturedFaces));
  if (document.segments != model.segments)
    problems.push_back(Tr("line segments %s against %s in the model", document.segments, model.segments));
  // Moving each end by delta changes a segment's length by at most 2 delta.
  if (std::fabs(document.lineLength - model.lineLength) >
      2 * delta * double(model.segments) + kSumRounding * model.lineLength)
    problems.push_back(Tr("line length %s against %s in the model (%s)", Number(document.lineLength),
                          Number(model.lineLength), Percent(document.lineLength, model.lineLength)));

  // An agreeing line restates the model's figures and the tolerance that was applied.
  if (problems.empty()) {
    outcome.result = CheckResult::kAgrees;
    outcome.line = Tr("%s: ok (triangles %s, area %s front / %s back, box %s, lines %s, %s; points within %s)",
                      request.document, model.triangles, Number(model.frontArea), Number(model.backArea),
                      BoxText(model.box), Number(model.lineLength), TextureCount(document.textures.size()),
                      Short(delta));
    return outcome;
  }
  std::string problemText;
  for (const std::string& p : problems) problemText += (problemText.empty() ? "" : "; ") + p;
  outcome.result = CheckResult::kDiffers;
  outcome.line = Tr("%s: differs: %s", request.document, problemText);
  return outcome;
}

}  // namespace tessary::check
