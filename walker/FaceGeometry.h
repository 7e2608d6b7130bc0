// Indexes behind the face export (walker/Faces.cpp): they answer the
// questions of the mesh path and of the smooth vertex normals in time close to
// linear in the size of a face, with the answers a plain scan would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/TessaryAPI.h"
#include "support/Geometry.h"

// Finds, among a list of points, the first one that equals a query point
// within the linear tolerance (ostra::utils::EqualWithin: every coordinate
// and the distance below 0.001).
class CTsyPointLookup {
public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Indexes `points`, which must outlive the lookup and stay unchanged.
  void Assign(const std::vector<ostra::utils::Point3d>& points);
  // Index of the first matching point, or kNone.
  std::size_t FindFirst(const ostra::utils::Point3d& query) const;

private:
  const std::vector<ostra::utils::Point3d>* points = nullptr;
  bool indexed = false;
  // (cell key, point index), sorted; cells are 2 tolerances wide.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> cells;
  // Open-addressing table: cell key -> first position in `cells`.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> slots;
  std::uint64_t slotMask = 0;
  // Finite points too far out for the grid; scanned for every query.
  std::vector<std::uint32_t> farPoints;
};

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

  // Appends to `out` a node over sides[begin, end) and, unless it is a
  // leaf, orders that range around its split and sets `middle` there (0 for
  // a leaf); returns the node's index in `out`.
  std::uint32_t MakeNode(std::vector<Node>& out, std::uint32_t begin, std::uint32_t end, std::uint32_t& middle);
  // Appends the subtree over sides[begin, end) to `out` in pre-order;
  // returns its root's index in `out`.
  std::uint32_t Build(std::vector<Node>& out, std::uint32_t begin, std::uint32_t end);
  // The whole tree in `nodes`, from index 0.
  std::uint32_t BuildTree();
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
  std::vector<Node> secondHalf;                     // BuildTree's, for a large tree
  std::vector<KeyedLine> keyed;                     // GroupLines' working list
  std::vector<std::uint32_t> members;               // line indices, group by group
  std::vector<Group> groups;
};

// Sums of unit face normals around a vertex: starting from a face, every face
// reached through the vertex's smooth edges counts once (the faces of a
// smooth fan). The walk visits the vertex's edges lowest index first and is
// iterative, so a vertex with any number of edges costs time proportional to
// its edges and their faces. One walk answers every face it reaches (the
// same set of normals, added in the order of the first face's walk); fans of
// vertices with many edges are kept for the run and the last few small ones
// are kept too, so the faces around the apex of a cone cost one walk.
class CTsySmoothNormals {
public:
  enum class Outcome {
    kSum,         // `sum` holds the fan's sum
    kNoEdges,     // the vertex reports no edges
    kUnreadable,  // the vertex's edges could not be read
  };

  CTsySmoothNormals();
  ~CTsySmoothNormals();
  CTsySmoothNormals(const CTsySmoothNormals&) = delete;
  CTsySmoothNormals& operator=(const CTsySmoothNormals&) = delete;

  Outcome Accumulate(TSVertexRef vertex, TSFaceRef face, ostra::utils::Vector3d& sum);
  // FaceUnitNormal(face), asked of the host once per run: the host derives
  // it from the whole outer loop, and a large face is met at every one of
  // its corners and at the corners of its neighbours.
  const ostra::utils::Vector3d& FaceNormal(TSFaceRef face);
  // Forgets every kept fan and face normal; call between runs.
  void Clear();

  // Vertices with at least this many edges keep their fan.
  static constexpr std::size_t kKeptFanEdges = 16;
  // The fans of this many vertices met last are kept too, so the faces
  // around one vertex, which mostly come one after another, build it once.
  static constexpr std::size_t kRecentFans = 16;

private:
  struct Fan;
  Outcome BuildFan(TSVertexRef vertex, Fan& fan);
  ostra::utils::Vector3d Walk(Fan& fan, std::uint32_t start, bool keep);

  // The fan of `vertex`, from the kept or recent ones or built afresh in the
  // oldest recent slot; null when the outcome is not kSum.
  Fan* FindOrBuildFan(TSVertexRef vertex, Outcome& outcome);

  std::unordered_map<TSVertexRef, std::unique_ptr<Fan>> kept;
  std::unordered_map<TSFaceRef, ostra::utils::Vector3d> faceNormals;
  // Recently built small fans (null vertex: slot empty), replaced in turn.
  std::unique_ptr<Fan> recent[kRecentFans];
  TSVertexRef recentVertices[kRecentFans] = {};
  std::size_t recentNext = 0;
};

// The unit normal of a face (TSFaceGetNormal, normalised; (0, 0, 0) when the
// call fails or the normal has no length).
ostra::utils::Vector3d FaceUnitNormal(TSFaceRef face);
