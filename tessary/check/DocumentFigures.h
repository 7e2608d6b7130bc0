// What a VRML 2.0 document shows when an independent reader (Coin) reads it:
// its triangles, the area of their sides, their box, its line segments, and
// the texture files it names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessary::check {

// An axis-aligned box; empty until a point extends it.
struct Box {
  double low[3] = {0, 0, 0};
  double high[3] = {0, 0, 0};
  bool empty = true;
  void Extend(const double p[3]);
  double Diagonal() const;
};

struct DocumentFigures {
  // Triangles counted once per side shown: a face set with solid FALSE is
  // seen from both sides and counts twice, as its area does.
  std::uint64_t triangleSides = 0;
  double areaSides = 0;
  // The corners of the triangles and the ends of the line segments, in the
  // document's world space (after every Transform, the root one too).
  Box box;
  std::uint64_t segments = 0;
  double lineLength = 0;
  // The triangles' corners and the segments' ends as they come (a corner
  // many faces share comes many times).
  std::vector<std::array<double, 3>> points;
  // The most decimals a number of a Coordinate's point list is written
  // with: the step the document rounds its points to is 10^-decimals.
  int decimals = 0;
  // The most a Transform above a triangle or segment scales it (1 without
  // one), and whether one moves it: a point written rounded inside an
  // instance moves by its rounding times the scale, and by the rounding of
  // the instance's translation.
  double largestScale = 1;
  bool translated = false;
  // The distinct urls of the ImageTexture nodes, the first url of each, in
  // the order the document gives them.
  std::vector<std::string> textures;
};

// Reads the document at `path` (plain or gzip-compressed) with Coin's VRML
// 2.0 reader. False, with the reason in `error`, when it cannot be opened,
// is not VRML 2.0, or the reader rejects it or reports a read error. With
// `measure` false only the texture urls are filled.
bool ReadDocument(const std::string& path, bool measure, DocumentFigures& figures, std::string& error);

}  // namespace tessary::check
