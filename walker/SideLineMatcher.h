// The outline test of the face export's mesh path: which edge line, if any,
// holds a triangle side. Close to linear in the size of a face, with the
// answers a plain scan would give.
#pragma once

#include <cstdint>
#include <vector>

#include "support/Geometry.h"

// For sides (a[i], b[i]) and lines[0..m), finds per side the first line on
// which both ends lie (ostra::utils::IsOnLine). The answer is the one of
// testing every side against every line in order; large inputs go through a
// bounding-volume tree over the sides, which each line walks down to the
// sides near it. Lines that run along one another (the edges of a row of
// windows in a wall share one line) walk the tree together, so that a side
// near all of them is met once, not once per line.
class CTsySideLineMatcher {
public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Fills `first` (resized to the number of sides) with the line index or
  // kNone. `a` and `b` must have the same length.
  void Match(const std::vector<ostra::utils::Point3d>& a, const std::vector<ostra::utils::Point3d>& b,
             const std::vector<ostra::utils::Line>& lines, std::vector<std::uint32_t>& first);

private:
  // Every point p of a set lies within `thickness` of the segment
  // center + a axis, |a| <= halfLength (axis of unit length, or zero).
  struct Bound {
    ostra::utils::Point3d center;
    ostra::utils::Vector3d axis;
    double halfLength = 0.0;
    double thickness = 0.0;
  };
  struct Node {
    Bound a, b;                        // of the sides' first and second ends
    std::uint32_t begin = 0, end = 0;  // range of `sides`
    std::uint32_t left = 0, right = 0;  // children; left 0 for a leaf
    std::uint32_t open = kNone;        // the highest line found for a side below (kNone: one has none yet)
  };
  // Lines tried together: members[begin, end), ascending. Every point on
  // which one of them holds lies within `radius` of `axis` (as
  // ostra::utils::DistanceToLine measures it). `prune`: the bounds may be
  // used; false for a line without a usable direction, tried on every side.
  struct Group {
    std::uint32_t begin = 0, end = 0;
    ostra::utils::Line axis;
    double radius = 0.0;
    bool prune = true;
  };

  // A side in the tree: its ends, the first the lower along the axis on
  // which the sides spread most, and its number in the input.
  struct Side {
    ostra::utils::Point3d a, b;
    std::uint32_t index;
  };

  // A line with the key of its direction and place, for grouping.
  struct KeyedLine {
    double key[6];
    std::uint32_t line;
  };
  // Where a set of side ends lies (defined with the matcher's code).
  struct Extent;

  // Appends to `nodes` a node over sides[begin, end) and, unless it is a
  // leaf, orders that range around its split and sets `middle` there (0 for
  // a leaf); returns the node's index.
  std::uint32_t MakeNode(std::uint32_t begin, std::uint32_t end, std::uint32_t& middle);
  // Appends the subtree over sides[begin, end) to `nodes` in pre-order;
  // returns its root's index.
  std::uint32_t Build(std::uint32_t begin, std::uint32_t end);
  // The bound of the ends `ends` of sides[begin, end), whose extent is given.
  static Bound MakeBound(const std::vector<Side>& sides, std::uint32_t begin, std::uint32_t end,
                         ostra::utils::Point3d Side::*ends, const Extent& extent);
  // Gathers the lines into groups, ordered by their first line; the sides'
  // ends all lie in the box [low, high].
  void GroupLines(const std::vector<ostra::utils::Line>& lines, const ostra::utils::Point3d& low,
                  const ostra::utils::Point3d& high);
  void Claim(std::uint32_t node, const Group& group, const std::vector<ostra::utils::Line>& lines,
             std::vector<std::uint32_t>& first);
  // Every group, in order, on the subtree of `top`.
  void ClaimAll(std::uint32_t top, const std::vector<ostra::utils::Line>& lines, std::vector<std::uint32_t>& first);

  std::vector<Side> sides;                          // the tree's, grouped by node
  std::vector<Node> nodes;
  std::vector<KeyedLine> keyed;                     // GroupLines' working list
  std::vector<std::uint32_t> members;               // line indices, group by group
  std::vector<Group> groups;
};
