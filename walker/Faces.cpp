// Faces and images to face pieces: the loop path (one polygon from the outer
// loop), the mesh path (the host's triangulation), vertex normals, and the
// image rectangle.
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>

#include "support/RunBoth.h"
#include "support/TsyStats.h"
#include "vrml/TsyFile.h"
#include "walker/FaceGeometry.h"
#include "walker/HostList.h"
#include "walker/TsyExporter.h"

using ostra::utils::Line;
using ostra::utils::Point3d;
using ostra::utils::Transformation;
using ostra::utils::Vector3d;

namespace {

Point3d HostPoint(const TSPoint3D& p) { return {p.x, p.y, p.z}; }

Point3d VertexPosition(TSVertexRef vertex) {
  TSPoint3D position{0.0, 0.0, 0.0};
  if (vertex != nullptr) TSVertexGetPosition(vertex, &position);
  return HostPoint(position);
}

// (u/q, v/q, 1): the plain texture coordinate of a homogeneous one.
Point3d PlainUV(double u, double v, double q) { return {u / q, v / q, 1.0}; }

// Releases a UV helper or a mesh helper on every way out.
struct UVHelperGuard {
  TSUVHelperRef helper = nullptr;
  ~UVHelperGuard() {
    if (helper != nullptr) TSUVHelperRelease(&helper);
  }
};
struct MeshHelperGuard {
  TSMeshHelperRef mesh = nullptr;
  ~MeshHelperGuard() {
    if (mesh != nullptr) TSMeshHelperRelease(&mesh);
  }
};

// Reads a list of `count` items into `items`; false when the call fails or
// hands out fewer items.
template <class Item, class Call>
bool ReadExactly(std::size_t count, std::vector<Item>& items, Call&& call) {
  items.assign(count, Item{});
  std::size_t fetched = 0;
  return call(items.size(), items.data(), &fetched) == TS_OK && fetched == count;
}

// Below this many (side, line) tests a face's outline flags are found by the
// plain scan; above it through CTsySideLineMatcher.
constexpr std::uint64_t kPlainScanWork = 4096;
// Faces with at most this many vertices are searched linearly for a point.
constexpr std::size_t kPlainLookupPoints = 32;

}  // namespace

// ---------------------------------------------------------------------------
// Face normals

Vector3d FaceUnitNormal(TSFaceRef face) {
  TSVector3D normal{0.0, 0.0, 0.0};
  if (face != nullptr) TSFaceGetNormal(face, &normal);
  return ostra::utils::Normalized(Vector3d{normal.x, normal.y, normal.z});
}

// ---------------------------------------------------------------------------
// CTsyPointLookup

namespace {

constexpr double kCellSize = 2.0 * ostra::utils::kLinearTolerance;
constexpr double kGridLimit = 1e15;

std::uint64_t CellKey(std::int64_t x, std::int64_t y, std::int64_t z) {
  // Distinct cells may share a key; candidates are always checked exactly.
  std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  h ^= static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
  return h;
}

bool InGrid(const Point3d& p) {
  return std::fabs(p.x) < kGridLimit && std::fabs(p.y) < kGridLimit && std::fabs(p.z) < kGridLimit;
}

bool IsFinite(const Point3d& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

std::int64_t Cell(double value) { return static_cast<std::int64_t>(std::floor(value / kCellSize)); }

std::uint64_t Mix(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  return key;
}

constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;

}  // namespace

void CTsyPointLookup::Assign(const std::vector<Point3d>& list) {
  points = &list;
  cells.clear();
  farPoints.clear();
  slots.clear();
  indexed = list.size() > kPlainLookupPoints;
  if (!indexed) return;
  cells.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Point3d& p = list[i];
    // A point that is not finite never equals anything within a tolerance.
    if (!IsFinite(p)) continue;
    if (!InGrid(p)) {
      farPoints.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    cells.emplace_back(CellKey(Cell(p.x), Cell(p.y), Cell(p.z)), static_cast<std::uint32_t>(i));
  }
  std::sort(cells.begin(), cells.end());
  std::size_t capacity = 16;
  while (capacity < 2 * cells.size()) capacity *= 2;
  slots.assign(capacity, {0, kEmptySlot});
  slotMask = capacity - 1;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0 && cells[i].first == cells[i - 1].first) continue;
    std::uint64_t slot = Mix(cells[i].first) & slotMask;
    while (slots[slot].second != kEmptySlot) slot = (slot + 1) & slotMask;
    slots[slot] = {cells[i].first, static_cast<std::uint32_t>(i)};
  }
}

std::size_t CTsyPointLookup::FindFirst(const Point3d& query) const {
  if (points == nullptr) return kNone;
  const std::vector<Point3d>& list = *points;
  if (!indexed) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (ostra::utils::EqualWithin(list[i], query)) return i;
    }
    return kNone;
  }
  if (!IsFinite(query)) return kNone;
  std::size_t best = kNone;
  for (std::uint32_t i : farPoints) {
    if (i < best && ostra::utils::EqualWithin(list[i], query)) best = i;
  }
  if (!InGrid(query)) return best;
  // A match differs by less than the tolerance in each coordinate, so it
  // lies in one of at most two cells per axis.
  const double reach = ostra::utils::kLinearTolerance * (1.0 + 1e-9);
  const std::int64_t x0 = Cell(query.x - reach), x1 = Cell(query.x + reach);
  const std::int64_t y0 = Cell(query.y - reach), y1 = Cell(query.y + reach);
  const std::int64_t z0 = Cell(query.z - reach), z1 = Cell(query.z + reach);
  for (std::int64_t x = x0; x <= x1; ++x) {
    for (std::int64_t y = y0; y <= y1; ++y) {
      for (std::int64_t z = z0; z <= z1; ++z) {
        const std::uint64_t key = CellKey(x, y, z);
        std::uint64_t slot = Mix(key) & slotMask;
        while (slots[slot].second != kEmptySlot && slots[slot].first != key) slot = (slot + 1) & slotMask;
        if (slots[slot].second == kEmptySlot) continue;
        for (std::size_t i = slots[slot].second; i < cells.size() && cells[i].first == key && cells[i].second < best;
             ++i) {
          if (ostra::utils::EqualWithin(list[cells[i].second], query)) {
            best = cells[i].second;
            break;
          }
        }
      }
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// CTsySideLineMatcher

namespace {

// Coordinates beyond this could overflow the distance arithmetic; such sides
// and lines are compared by the plain scan.
constexpr double kTameLimit = 1e150;
constexpr std::uint32_t kLeafSides = 8;
// From this many sides on, the tree's two halves are built at once.
constexpr std::uint32_t kSidesForThread = 32768;

bool IsTame(const Point3d& p) {
  return IsFinite(p) && std::fabs(p.x) < kTameLimit && std::fabs(p.y) < kTameLimit &&
         std::fabs(p.z) < kTameLimit;
}

bool BothOnLine(const Point3d& a, const Point3d& b, const Line& line) {
  return ostra::utils::IsOnLine(a, line) && ostra::utils::IsOnLine(b, line);
}

double Coordinate(const Point3d& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

struct Box {
  Point3d low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              std::numeric_limits<double>::infinity()};
  Point3d high{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
               -std::numeric_limits<double>::infinity()};
  void Add(const Point3d& p) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
};

// The stretch of the line inside the box [low, high]; false when the line
// misses it. The line's direction must not be zero.
bool ClipToBox(const Line& line, const Point3d& low, const Point3d& high, Point3d& from, Point3d& to) {
  const Vector3d u = ostra::utils::Normalized(line.direction);
  double t0 = -std::numeric_limits<double>::infinity();
  double t1 = std::numeric_limits<double>::infinity();
  for (int axis = 0; axis < 3; ++axis) {
    const double d = Coordinate(u, axis);
    const double p = Coordinate(line.point, axis);
    if (d == 0.0) {
      if (p < Coordinate(low, axis) || p > Coordinate(high, axis)) return false;
      continue;
    }
    double a = (Coordinate(low, axis) - p) / d;
    double b = (Coordinate(high, axis) - p) / d;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  if (!(t0 <= t1)) return false;
  from = line.point + t0 * u;
  to = line.point + t1 * u;
  return true;
}

}  // namespace

void CTsySideLineMatcher::Match(const std::vector<Point3d>& a, const std::vector<Point3d>& b,
                                const std::vector<Line>& lines, std::vector<std::uint32_t>& first) {
  const std::size_t sideCount = a.size();
  first.assign(sideCount, kNone);
  if (sideCount == 0 || lines.empty()) return;

  if (static_cast<std::uint64_t>(sideCount) * lines.size() <= kPlainScanWork) {
    for (std::size_t s = 0; s < sideCount; ++s) {
      for (std::size_t e = 0; e < lines.size(); ++e) {
        if (BothOnLine(a[s], b[s], lines[e])) {
          first[s] = static_cast<std::uint32_t>(e);
          break;
        }
      }
    }
    return;
  }

  // Sides with wild coordinates: plain scan. The rest go into the tree,
  // each oriented so that its first end is the lower one along the axis on
  // which the sides spread most (which keeps the spheres of a node tight).
  Box all;
  sides.clear();
  sides.reserve(sideCount);
  for (std::size_t s = 0; s < sideCount; ++s) {
    if (IsTame(a[s]) && IsTame(b[s])) {
      sides.push_back(Side{a[s], b[s], static_cast<std::uint32_t>(s)});
      all.Add(a[s]);
      all.Add(b[s]);
      continue;
    }
    for (std::size_t e = 0; e < lines.size(); ++e) {
      if (BothOnLine(a[s], b[s], lines[e])) {
        first[s] = static_cast<std::uint32_t>(e);
        break;
      }
    }
  }
  if (sides.empty()) return;

  const Point3d extent = all.high - all.low;
  const int axis = (extent.x >= extent.y && extent.x >= extent.z) ? 0 : (extent.y >= extent.z ? 1 : 2);
  for (Side& side : sides) {
    if (Coordinate(side.b, axis) < Coordinate(side.a, axis)) std::swap(side.a, side.b);
  }
  nodes.clear();
  nodes.reserve(2 * (sides.size() / kLeafSides + 1));
  const std::uint32_t root = BuildTree();

  GroupLines(lines, all.low, all.high);
  const Node& top = nodes[root];
  if (top.left == 0 || sides.size() < kSidesForThread) {
    ClaimAll(root, lines, first);
    return;
  }
  // The root's two halves share no node and no side: each takes every group
  // on its own, the second on a thread of its own. A half that the root's
  // bound would have kept a group from can hold no side on its lines, so
  // visiting it finds nothing: the same lines come out.
  const std::uint32_t left = top.left, right = top.right;
  tsy::RunBoth(true, [&] { ClaimAll(left, lines, first); }, [&] { ClaimAll(right, lines, first); });
  nodes[root].open = std::max(nodes[left].open, nodes[right].open);
}

void CTsySideLineMatcher::ClaimAll(std::uint32_t top, const std::vector<Line>& lines,
                                   std::vector<std::uint32_t>& first) {
  for (const Group& group : groups) {
    // Groups come in order of their first line: once every side has a line
    // no later than that, no group can better any.
    if (nodes[top].open <= members[group.begin]) break;
    Claim(top, group, lines, first);
  }
}

void CTsySideLineMatcher::GroupLines(const std::vector<Line>& lines, const Point3d& low, const Point3d& high) {
  groups.clear();
  members.clear();
  const double tol = ostra::utils::kLinearTolerance;
  const Point3d centre = 0.5 * (low + high);
  const double size = std::sqrt(ostra::utils::LengthSquared(high - low));
  // Room for rounding in distances across the box.
  const double rounding = 1e-9 * (1.0 + size + std::fabs(centre.x) + std::fabs(centre.y) + std::fabs(centre.z));

  // Lines of about unit direction (as edges give them) are keyed by their
  // direction, pointing the way of its largest coordinate, and their point
  // nearest the box's centre, each on a grid far finer than the tolerance
  // across the box; lines with one key form a group. Any other line, and a
  // group of one, is tried as it is.
  keyed.clear();
  keyed.reserve(lines.size());
  const double turnStep = tol / (64.0 * (1.0 + size));
  const double placeStep = tol / 64.0;
  for (std::size_t e = 0; e < lines.size(); ++e) {
    const Line& line = lines[e];
    const double squared = ostra::utils::LengthSquared(line.direction);
    const bool tame = IsTame(line.point) && IsTame(line.direction) && squared > 0.0;
    // (Far from the box, the rounding of a line's own distances would
    // outgrow the room the group allows for it.)
    const bool near = ostra::utils::LengthSquared(line.point - centre) <= 4.0 * (1.0 + size) * (1.0 + size);
    if (tame && near && squared > 0.25 && squared < 4.0) {
      Vector3d u = ostra::utils::Normalized(line.direction);
      const double largest = std::fabs(u.x) >= std::fabs(u.y) && std::fabs(u.x) >= std::fabs(u.z) ? u.x
                             : std::fabs(u.y) >= std::fabs(u.z)                                  ? u.y
                                                                                                  : u.z;
      if (largest < 0.0) u = -u;
      const Point3d nearest = line.point + ostra::utils::Dot(centre - line.point, u) * u - centre;
      keyed.push_back({{std::nearbyint(u.x / turnStep), std::nearbyint(u.y / turnStep), std::nearbyint(u.z / turnStep),
                        std::nearbyint(nearest.x / placeStep), std::nearbyint(nearest.y / placeStep),
                        std::nearbyint(nearest.z / placeStep)},
                       static_cast<std::uint32_t>(e)});
      continue;
    }
    // Any other line is a group of its own; one without a usable direction
    // is tested against every open side.
    Group single;
    single.begin = static_cast<std::uint32_t>(members.size());
    members.push_back(static_cast<std::uint32_t>(e));
    single.end = single.begin + 1;
    single.axis = line;
    single.radius = tol;
    single.prune = tame;
    groups.push_back(single);
  }
  std::sort(keyed.begin(), keyed.end(), [](const KeyedLine& l, const KeyedLine& r) {
    for (int i = 0; i < 6; ++i) {
      if (l.key[i] != r.key[i]) return l.key[i] < r.key[i];
    }
    return l.line < r.line;
  });

  for (std::size_t run = 0; run < keyed.size();) {
    std::size_t next = run + 1;
    while (next < keyed.size() && std::equal(keyed[run].key, keyed[run].key + 6, keyed[next].key)) ++next;
    Group group;
    group.begin = static_cast<std::uint32_t>(members.size());
    if (next - run == 1) {
      members.push_back(keyed[run].line);
      group.axis = lines[keyed[run].line];
      group.radius = tol;
    } else {
      // The first line is the axis. A line holds points within tol / |d| of
      // it; its nearest point to any of them lies in the box grown by that
      // much, where the line strays farthest from the axis at an end of the
      // stretch inside (the distance to a line is convex along another).
      // A line that misses the grown box holds none of the sides' ends.
      for (std::size_t k = run; k < next; ++k) {
        const Line& line = lines[keyed[k].line];
        const double reach = tol / std::sqrt(ostra::utils::LengthSquared(line.direction));
        const Vector3d grow = Vector3d{1.0, 1.0, 1.0} * (reach * (1.0 + 1e-6) + rounding);
        Point3d from, to;
        if (!ClipToBox(line, low - grow, high + grow, from, to)) continue;
        if (members.size() == group.begin) {
          group.axis = Line{line.point, ostra::utils::Normalized(line.direction)};
          group.radius = reach;
        }
        const double stray = std::max(ostra::utils::DistanceToLine(from, group.axis),
                                      ostra::utils::DistanceToLine(to, group.axis));
        group.radius = std::max(group.radius, reach + stray);
        members.push_back(keyed[k].line);
      }
      group.radius += rounding;
    }
    group.end = static_cast<std::uint32_t>(members.size());
    if (group.end > group.begin) groups.push_back(group);
    run = next;
  }
  std::sort(groups.begin(), groups.end(),
            [this](const Group& l, const Group& r) { return members[l.begin] < members[r.begin]; });
}

// The box of a set of points, and per axis the first point (in the order
// met) with the least and the first with the greatest coordinate.
struct CTsySideLineMatcher::Extent {
  Box box;
  std::uint32_t least[3] = {0, 0, 0}, greatest[3] = {0, 0, 0};
  void Add(const Point3d& p, std::uint32_t at) {
    for (int axis = 0; axis < 3; ++axis) {
      const double v = Coordinate(p, axis);
      if (v < Coordinate(box.low, axis)) least[axis] = at;
      if (v > Coordinate(box.high, axis)) greatest[axis] = at;
    }
    box.Add(p);
  }
};

CTsySideLineMatcher::Bound CTsySideLineMatcher::MakeBound(const std::vector<Side>& sides, std::uint32_t begin,
                                                           std::uint32_t end, Point3d Side::*ends,
                                                           const Extent& extent) {
  // The axis runs between the two points farthest apart along the widest
  // direction of the set's box, so that a run of nearly collinear sides gets
  // a thin bound.
  const Point3d size = extent.box.high - extent.box.low;
  const int widest = (size.x >= size.y && size.x >= size.z) ? 0 : (size.y >= size.z ? 1 : 2);
  const Point3d& low = sides[extent.least[widest]].*ends;
  const Point3d& high = sides[extent.greatest[widest]].*ends;
  Bound bound;
  bound.center = 0.5 * (low + high);
  bound.axis = ostra::utils::Direction(low, high);
  double widestAcross = 0.0;  // squared: one square root at the end gives the same
  for (std::uint32_t i = begin; i < end; ++i) {
    const Vector3d offset = sides[i].*ends - bound.center;
    const double along = ostra::utils::Dot(offset, bound.axis);
    bound.halfLength = std::max(bound.halfLength, std::fabs(along));
    const Vector3d across = offset - along * bound.axis;
    widestAcross = std::max(widestAcross, ostra::utils::LengthSquared(across));
  }
  bound.thickness = std::sqrt(widestAcross);
  // Room for rounding in the sums above.
  const double scale = std::sqrt(ostra::utils::LengthSquared(size)) + std::fabs(bound.center.x) +
                       std::fabs(bound.center.y) + std::fabs(bound.center.z);
  bound.halfLength += 1e-12 * scale;
  bound.thickness += 1e-12 * scale;
  return bound;
}

std::uint32_t CTsySideLineMatcher::MakeNode(std::vector<Node>& out, std::uint32_t begin, std::uint32_t end,
                                            std::uint32_t& middle) {
  // Both ends' extents in one pass; they give the bounds and the split.
  Extent extentA, extentB;
  for (std::uint32_t i = begin; i < end; ++i) {
    extentA.Add(sides[i].a, i);
    extentB.Add(sides[i].b, i);
  }
  const std::uint32_t index = static_cast<std::uint32_t>(out.size());
  out.emplace_back();
  {
    Node& node = out[index];
    node.a = MakeBound(sides, begin, end, &Side::a, extentA);
    node.b = MakeBound(sides, begin, end, &Side::b, extentB);
    node.begin = begin;
    node.end = end;
  }
  middle = 0;
  if (end - begin <= kLeafSides) return index;

  // Split at the median of the widest of the six coordinates.
  const Point3d sizeA = extentA.box.high - extentA.box.low;
  const Point3d sizeB = extentB.box.high - extentB.box.low;
  const double extents[6] = {sizeA.x, sizeA.y, sizeA.z, sizeB.x, sizeB.y, sizeB.z};
  const int widest = static_cast<int>(std::max_element(extents, extents + 6) - extents);
  if (!(extents[widest] > 0.0)) return index;
  const auto key = [widest](const Side& side) {
    return widest < 3 ? Coordinate(side.a, widest) : Coordinate(side.b, widest - 3);
  };
  middle = begin + (end - begin) / 2;
  std::nth_element(sides.begin() + begin, sides.begin() + middle, sides.begin() + end,
                   [&key](const Side& l, const Side& r) { return key(l) < key(r); });
  return index;
}

std::uint32_t CTsySideLineMatcher::Build(std::vector<Node>& out, std::uint32_t begin, std::uint32_t end) {
  std::uint32_t middle = 0;
  const std::uint32_t index = MakeNode(out, begin, end, middle);
  if (middle == 0) return index;
  const std::uint32_t left = Build(out, begin, middle);
  const std::uint32_t right = Build(out, middle, end);
  out[index].left = left;
  out[index].right = right;
  return index;
}

std::uint32_t CTsySideLineMatcher::BuildTree() {
  const auto count = static_cast<std::uint32_t>(sides.size());
  if (count < kSidesForThread) return Build(nodes, 0, count);
  // The root's two halves touch disjoint ranges of `sides`: the second is
  // built on a thread of its own into a list of its own, which then follows
  // the first half's nodes, as building them in turn would have put them.
  std::uint32_t middle = 0;
  const std::uint32_t root = MakeNode(nodes, 0, count, middle);
  if (middle == 0) return root;
  secondHalf.clear();
  std::uint32_t left = 0;
  std::exception_ptr failures[2];
  const auto guarded = [&failures](int k, auto&& build) {
    try {
      build();
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  tsy::RunBoth(
      true, [&] { guarded(0, [&] { left = Build(nodes, 0, middle); }); },
      [&] { guarded(1, [&] { Build(secondHalf, middle, count); }); });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  const auto offset = static_cast<std::uint32_t>(nodes.size());
  for (Node node : secondHalf) {
    if (node.left != 0) {
      node.left += offset;
      node.right += offset;
    }
    nodes.push_back(node);
  }
  nodes[root].left = left;
  nodes[root].right = offset;
  return root;
}

namespace {

// A lower bound of the distance from the line to any point within
// `thickness` of the segment center + a axis, |a| <= halfLength: the
// nearest point of the segment, then the thickness off.
template <class BoundType>
double LowerDistance(const BoundType& bound, const Line& line) {
  const Vector3d base = ostra::utils::Cross(line.direction, bound.center - line.point);
  const Vector3d slope = ostra::utils::Cross(line.direction, bound.axis);
  const double slopeSquared = ostra::utils::LengthSquared(slope);
  double a = 0.0;
  if (slopeSquared > 0.0) {
    a = std::clamp(-ostra::utils::Dot(base, slope) / slopeSquared, -bound.halfLength, bound.halfLength);
  }
  const Vector3d nearest = base + a * slope;
  return std::sqrt(ostra::utils::LengthSquared(nearest)) - bound.thickness;
}

}  // namespace

void CTsySideLineMatcher::Claim(std::uint32_t index, const Group& group, const std::vector<Line>& lines,
                                std::vector<std::uint32_t>& first) {
  const std::uint32_t firstLine = members[group.begin];
  Node& node = nodes[index];
  if (node.open <= firstLine) return;  // every side below has a line no later
  const Line& axis = group.axis;
  if (group.prune) {
    // Skip the node when, for either end, every point of its bound lies
    // farther from the axis than the group's radius (with room for rounding).
    const auto slack = [&axis](const Bound& bound) {
      const double reach = std::sqrt(ostra::utils::LengthSquared(bound.center - axis.point)) + bound.halfLength;
      return 1e-9 * (1.0 + reach + bound.thickness);
    };
    if (LowerDistance(node.a, axis) > group.radius + slack(node.a) ||
        LowerDistance(node.b, axis) > group.radius + slack(node.b)) {
      return;
    }
  }
  if (node.left == 0) {
    // Near the axis within the radius, with room for rounding.
    const auto near = [&](const Point3d& p) {
      const double slack = 1e-9 * (1.0 + std::sqrt(ostra::utils::LengthSquared(p - axis.point)));
      return ostra::utils::DistanceToLine(p, axis) <= group.radius + slack;
    };
    const bool several = group.end - group.begin > 1;
    std::uint32_t open = 0;
    for (std::uint32_t i = node.begin; i < node.end; ++i) {
      const Side& side = sides[i];
      const std::uint32_t s = side.index;
      if (first[s] > firstLine && (!several || (near(side.a) && near(side.b)))) {
        for (std::uint32_t m = group.begin; m < group.end && members[m] < first[s]; ++m) {
          if (BothOnLine(side.a, side.b, lines[members[m]])) {
            first[s] = members[m];
            break;
          }
        }
      }
      open = std::max(open, first[s]);
    }
    nodes[index].open = open;
    return;
  }
  const std::uint32_t left = node.left;
  const std::uint32_t right = node.right;
  Claim(left, group, lines, first);
  Claim(right, group, lines, first);
  nodes[index].open = std::max(nodes[left].open, nodes[right].open);
}

// ---------------------------------------------------------------------------
// CTsySmoothNormals

struct CTsySmoothNormals::Fan {
  // Faces met on the vertex's edges, in order of first meeting.
  std::vector<TSFaceRef> faces;
  std::unordered_map<TSFaceRef, std::uint32_t> faceIds;
  // Per vertex edge: smooth flag and its faces (local ids, host order).
  std::vector<std::uint8_t> smooth;
  std::vector<std::uint32_t> edgeFacesStart;
  std::vector<std::uint32_t> edgeFaces;
  // Per face: the vertex edges that list it, ascending.
  std::vector<std::uint32_t> faceEdgesStart;
  std::vector<std::uint32_t> faceEdges;
  // Walk state, reset per walk through the stamps.
  std::uint32_t stamp = 0;
  std::vector<std::uint32_t> edgeUsed;      // stamp when used
  std::vector<std::uint32_t> faceVisited;   // stamp when counted
  std::vector<std::uint32_t> cursorStamp;   // stamp of `cursor`
  std::vector<std::uint32_t> cursor;        // next position in faceEdges
  // Kept fans: the sum per face, once known.
  std::vector<Vector3d> sums;
  std::vector<std::uint8_t> hasSum;
  // Per face: its unit normal once looked up (normalKnown set), so that a
  // walk asks the run-wide table once per face and fan.
  std::vector<Vector3d> normals;
  std::vector<std::uint8_t> normalKnown;
  // Scratch of the walk.
  struct Frame {
    std::uint32_t face;
    Vector3d sum;
    std::uint32_t next;  // next position in edgeFaces of the edge being expanded
    std::uint32_t stop;  // end of that range (next == stop: none)
  };
  std::vector<Frame> frames;
  std::vector<std::uint32_t> reached;  // faces counted by a keeping walk
  std::vector<TSEdgeRef> edges;
  std::vector<TSFaceRef> edgeFaceScratch;
};

CTsySmoothNormals::CTsySmoothNormals() {
  for (auto& fan : recent) fan = std::make_unique<Fan>();
}
CTsySmoothNormals::~CTsySmoothNormals() = default;

void CTsySmoothNormals::Clear() {
  kept.clear();
  std::fill(std::begin(recentVertices), std::end(recentVertices), nullptr);
  faceNormals.clear();
}

const Vector3d& CTsySmoothNormals::FaceNormal(TSFaceRef face) {
  const auto [it, added] = faceNormals.try_emplace(face);
  if (added) it->second = FaceUnitNormal(face);
  return it->second;
}

CTsySmoothNormals::Outcome CTsySmoothNormals::BuildFan(TSVertexRef vertex, Fan& fan) {
  std::size_t edgeCount = 0;
  if (vertex == nullptr || TSVertexGetNumEdges(vertex, &edgeCount) != TS_OK) return Outcome::kUnreadable;
  if (edgeCount == 0) return Outcome::kNoEdges;
  fan.edges.assign(edgeCount, nullptr);
  std::size_t fetched = 0;
  if (TSVertexGetEdges(vertex, fan.edges.size(), fan.edges.data(), &fetched) != TS_OK) {
    return Outcome::kUnreadable;
  }
  fan.edges.resize(std::min(fetched, edgeCount));

  fan.faces.clear();
  fan.faceIds.clear();
  fan.smooth.clear();
  fan.edgeFacesStart.clear();
  fan.edgeFaces.clear();
  for (TSEdgeRef edge : fan.edges) {
    bool smooth = false;
    TSEdgeGetSmooth(edge, &smooth);
    fan.smooth.push_back(smooth ? 1 : 0);
    fan.edgeFacesStart.push_back(static_cast<std::uint32_t>(fan.edgeFaces.size()));
    std::size_t faceCount = 0;
    if (TSEdgeGetNumFaces(edge, &faceCount) != TS_OK || faceCount == 0) continue;
    fan.edgeFaceScratch.assign(faceCount, nullptr);
    std::size_t got = 0;
    if (TSEdgeGetFaces(edge, faceCount, fan.edgeFaceScratch.data(), &got) != TS_OK) continue;
    for (std::size_t k = 0; k < std::min(got, faceCount); ++k) {
      const TSFaceRef face = fan.edgeFaceScratch[k];
      const auto [it, added] = fan.faceIds.try_emplace(face, static_cast<std::uint32_t>(fan.faces.size()));
      if (added) fan.faces.push_back(face);
      fan.edgeFaces.push_back(it->second);
    }
  }
  fan.edgeFacesStart.push_back(static_cast<std::uint32_t>(fan.edgeFaces.size()));

  // Per face, the edges listing it, ascending and without repeats.
  const std::size_t faceCount = fan.faces.size();
  fan.faceEdgesStart.assign(faceCount + 1, 0);
  for (std::size_t e = 0; e + 1 < fan.edgeFacesStart.size(); ++e) {
    for (std::uint32_t k = fan.edgeFacesStart[e]; k < fan.edgeFacesStart[e + 1]; ++k) {
      ++fan.faceEdgesStart[fan.edgeFaces[k] + 1];
    }
  }
  for (std::size_t f = 0; f < faceCount; ++f) fan.faceEdgesStart[f + 1] += fan.faceEdgesStart[f];
  fan.faceEdges.assign(fan.faceEdgesStart.back(), 0);
  std::vector<std::uint32_t>& fill = fan.cursor;
  fill.assign(fan.faceEdgesStart.begin(), fan.faceEdgesStart.end() - 1);
  std::vector<std::uint32_t>& lastEdge = fan.cursorStamp;
  lastEdge.assign(faceCount, 0xFFFFFFFFu);
  for (std::size_t e = 0; e + 1 < fan.edgeFacesStart.size(); ++e) {
    for (std::uint32_t k = fan.edgeFacesStart[e]; k < fan.edgeFacesStart[e + 1]; ++k) {
      const std::uint32_t f = fan.edgeFaces[k];
      if (lastEdge[f] == e) continue;
      lastEdge[f] = static_cast<std::uint32_t>(e);
      fan.faceEdges[fill[f]++] = static_cast<std::uint32_t>(e);
    }
  }

  fan.edgeUsed.assign(fan.edges.size(), 0);
  fan.faceVisited.assign(faceCount, 0);
  fan.cursorStamp.assign(faceCount, 0);
  fan.cursor.assign(faceCount, 0);
  fan.normals.resize(faceCount);
  fan.normalKnown.assign(faceCount, 0);
  fan.sums.clear();
  fan.hasSum.clear();
  fan.stamp = 0;
  return Outcome::kSum;
}

Vector3d CTsySmoothNormals::Walk(Fan& fan, std::uint32_t start, bool keep) {
  if (++fan.stamp == 0) {
    // The stamps wrapped around: start them afresh.
    std::fill(fan.edgeUsed.begin(), fan.edgeUsed.end(), 0);
    std::fill(fan.faceVisited.begin(), fan.faceVisited.end(), 0);
    std::fill(fan.cursorStamp.begin(), fan.cursorStamp.end(), 0);
    fan.stamp = 1;
  }
  const std::uint32_t stamp = fan.stamp;
  std::vector<std::uint32_t>& reached = fan.reached;
  reached.clear();

  // Opens the frame of face f: its own normal counts on the first visit.
  const auto open = [&](std::uint32_t f) {
    Fan::Frame frame{f, Vector3d{}, 0, 0};
    if (fan.faceVisited[f] != stamp) {
      fan.faceVisited[f] = stamp;
      if (!fan.normalKnown[f]) {
        fan.normals[f] = FaceNormal(fan.faces[f]);
        fan.normalKnown[f] = 1;
      }
      frame.sum += fan.normals[f];
      if (keep) reached.push_back(f);
    }
    if (fan.cursorStamp[f] != stamp) {
      fan.cursorStamp[f] = stamp;
      fan.cursor[f] = fan.faceEdgesStart[f];
    }
    fan.frames.push_back(frame);
  };

  fan.frames.clear();
  open(start);
  Vector3d result;
  while (!fan.frames.empty()) {
    Fan::Frame& top = fan.frames.back();
    // Go on through the other faces of the smooth edge being expanded.
    bool descended = false;
    while (top.next < top.stop) {
      const std::uint32_t g = fan.edgeFaces[top.next++];
      if (g != top.face) {
        open(g);
        descended = true;
        break;
      }
    }
    if (descended) continue;

    // The lowest unused edge listing this face. An edge once used stays
    // used, so the cursor never has to look back.
    const std::uint32_t f = top.face;
    std::uint32_t& position = fan.cursor[f];
    const std::uint32_t stop = fan.faceEdgesStart[f + 1];
    while (position < stop && fan.edgeUsed[fan.faceEdges[position]] == stamp) ++position;
    if (position < stop) {
      const std::uint32_t e = fan.faceEdges[position++];
      fan.edgeUsed[e] = stamp;
      if (fan.smooth[e]) {
        top.next = fan.edgeFacesStart[e];
        top.stop = fan.edgeFacesStart[e + 1];
      }
      continue;
    }

    const Vector3d sum = top.sum;
    fan.frames.pop_back();
    if (fan.frames.empty()) {
      result = sum;
    } else {
      fan.frames.back().sum += sum;
    }
  }

  if (keep) {
    for (std::uint32_t f : reached) {
      fan.sums[f] = result;
      fan.hasSum[f] = 1;
    }
  }
  return result;
}

CTsySmoothNormals::Fan* CTsySmoothNormals::FindOrBuildFan(TSVertexRef vertex, Outcome& outcome) {
  outcome = Outcome::kSum;
  if (vertex != nullptr) {
    for (std::size_t k = 0; k < kRecentFans; ++k) {
      if (recentVertices[k] == vertex) return recent[k].get();
    }
  }
  if (!kept.empty()) {
    const auto keptFan = kept.find(vertex);
    if (keptFan != kept.end()) return keptFan->second.get();
  }
  const std::size_t slot = recentNext;
  recentVertices[slot] = nullptr;
  Fan* fan = recent[slot].get();
  outcome = BuildFan(vertex, *fan);
  if (outcome != Outcome::kSum) return nullptr;
  // Every face reached from a face gets the same sum: one walk per set of
  // faces joined by smooth edges serves them all.
  fan->sums.assign(fan->faces.size(), Vector3d{});
  fan->hasSum.assign(fan->faces.size(), 0);
  if (fan->edges.size() >= kKeptFanEdges) {
    auto& keptSlot = kept[vertex];
    keptSlot = std::move(recent[slot]);
    recent[slot] = std::make_unique<Fan>();
    return keptSlot.get();
  }
  recentVertices[slot] = vertex;
  recentNext = (slot + 1) % kRecentFans;
  return fan;
}

CTsySmoothNormals::Outcome CTsySmoothNormals::Accumulate(TSVertexRef vertex, TSFaceRef face, Vector3d& sum) {
  Outcome outcome = Outcome::kSum;
  Fan* fan = FindOrBuildFan(vertex, outcome);
  if (fan == nullptr) return outcome;

  const auto id = fan->faceIds.find(face);
  if (id == fan->faceIds.end()) {
    // The face lists none of the vertex's edges: only its own normal.
    sum = Vector3d{};
    sum += FaceNormal(face);
    return Outcome::kSum;
  }
  const bool keep = !fan->hasSum.empty();
  if (keep && fan->hasSum[id->second]) {
    sum = fan->sums[id->second];
    return Outcome::kSum;
  }
  sum = Walk(*fan, id->second, keep);
  return Outcome::kSum;
}

// ---------------------------------------------------------------------------
// The walker's face and image export

bool CTsyExporter::WantsVertexNormals() const { return writer == nullptr || writer->UsesVertexNormals(); }

bool CTsyExporter::WantsUntexturedCoordinates() const {
  return writer == nullptr || writer->UsesUntexturedCoordinates();
}

Point3d CTsyExporter::TransformPoint(const Point3d& point) const {
  const Point3d p = CurrentTransform().ApplyToPoint(point);
  return convertToYUp ? Point3d{p.x, p.z, -p.y} : p;
}

namespace {

// Steps 4 to 7 of a vertex normal: into output space, flipped for the back
// side, unit length (or zero), y-up.
Vector3d FinishNormal(Vector3d v, const Transformation& transform, bool front, bool yUp) {
  v = transform.ApplyToVector(v);
  if (!front) v = -v;
  ostra::utils::Normalize(v);
  return yUp ? Vector3d{v.x, v.z, -v.y} : v;
}

}  // namespace

Vector3d CTsyExporter::ComputeVertexNormal(TSVertexRef vertex, TSFaceRef face,
                                           const Transformation& transform, bool front) {
  Vector3d v;
  if (!smoothVertexNormals) {
    v = smoothNormals.FaceNormal(face);
  } else {
    switch (smoothNormals.Accumulate(vertex, face, v)) {
      case CTsySmoothNormals::Outcome::kSum: break;
      case CTsySmoothNormals::Outcome::kNoEdges: v = smoothNormals.FaceNormal(face); break;
      case CTsySmoothNormals::Outcome::kUnreadable: v = Vector3d{}; break;
    }
  }
  return FinishNormal(v, transform, front, convertToYUp);
}

Vector3d CTsyExporter::ComputeVertexNormal(const Point3d& point, TSFaceRef face,
                                           const Transformation& transform, bool front) {
  if (!smoothVertexNormals) return FinishNormal(smoothNormals.FaceNormal(face), transform, front, convertToYUp);
  std::vector<TSVertexRef> vertices;
  std::vector<Point3d> positions;
  FetchHostList(vertices, std::bind_front(TSFaceGetNumVertices, face), std::bind_front(TSFaceGetVertices, face));
  positions.reserve(vertices.size());
  for (TSVertexRef vertex : vertices) positions.push_back(VertexPosition(vertex));
  CTsyPointLookup lookup;
  lookup.Assign(positions);
  const std::size_t match = lookup.FindFirst(point);
  Vector3d v = smoothNormals.FaceNormal(face);
  if (match != CTsyPointLookup::kNone) {
    Vector3d sum;
    if (smoothNormals.Accumulate(vertices[match], face, sum) == CTsySmoothNormals::Outcome::kSum) v = sum;
  }
  return FinishNormal(v, transform, front, convertToYUp);
}

void CTsyExporter::ExportFace(TSFaceRef face) {
  CTsyFaceElement element;
  TSFaceToDrawingElement(face, &element.element);
  if (element.element != nullptr) TSDrawingElementGetHidden(element.element, &element.hidden);
  element.layer = ElementLayer(element.element);
  if (skipHiddenEntities && !IsShown(element.hidden, element.layer)) return;

  bool useMesh = triangulateAllFaces;
  if (!useMesh && !neverTriangulateFaces) {
    bool complex = false;
    TSFaceIsComplex(face, &complex);
    useMesh = complex;
  }
  ExportFaceSide(face, element, useMesh, false, true);
  if (exportDoubleSidedFaces || backFaceMode == 2) ExportFaceSide(face, element, useMesh, true, false);
  StepProgress();
  if (stats != nullptr) ++stats->faces;
}

void CTsyExporter::ExportFaceSide(TSFaceRef face, const CTsyFaceElement& element, bool useMesh, bool reversed,
                                  bool front) {
  if (CurrentTransform().Determinant() < 0.0) reversed = !reversed;

  // The record this side is drawn with. A face side's own material is the
  // current one while it is pushed; without one, the current one from
  // above, else the fallback colour.
  const CTsyMaterialRecord* chosen = nullptr;
  if (colorByLayer) {
    CTsyMaterialRecord& record = faceSideRecords[0];
    const bool pushed = PushLayerMaterial(element.layer);
    const std::optional<std::size_t> current = FindCurrentMaterial();
    record = current ? materialStack[*current] : SpecialFallback(0);
    if (pushed) PopMaterial();
    chosen = &record;
  } else {
    const std::optional<std::size_t> current = FindCurrentMaterial();
    const auto sideRecord = [&](bool frontSide) -> const CTsyMaterialRecord& {
      CTsyMaterialRecord& own = faceSideRecords[frontSide ? 0 : 1];
      if (FaceMaterialRecord(face, frontSide, own)) return own;
      return current ? materialStack[*current] : SpecialFallback(frontSide ? 0 : 1);
    };
    const CTsyMaterialRecord& frontRecord = sideRecord(true);
    const CTsyMaterialRecord& backRecord = sideRecord(false);
    const auto usesOpacity = [](const CTsyMaterialRecord& record) {
      bool use = false;
      return record.material != nullptr && TSMaterialGetUseOpacity(record.material, &use) == TS_OK && use;
    };
    const bool frontOpacity = usesOpacity(frontRecord);
    const bool backOpacity = usesOpacity(backRecord);
    // A transparent side facing an unpainted one lends it its material.
    if (frontOpacity && !backOpacity && backRecord.isDefault) {
      chosen = &frontRecord;
    } else if (backOpacity && !frontOpacity && frontRecord.isDefault) {
      chosen = &backRecord;
    } else {
      chosen = front ? &frontRecord : &backRecord;
    }
  }

  const ostra_ustring& appearance = RegisterMaterial(*chosen);
  // Without a texture the writer may not want coordinates at all; the loop
  // path then needs no UV helper (the mesh path makes its mesh from one).
  const bool withUVs = chosen->textureId != 0 || WantsUntexturedCoordinates();
  UVHelperGuard uv;
  if (chosen->textureId != 0) {
    TSFaceGetUVHelperWithTextureHandle(face, front, !front, textureWriter, chosen->textureId, &uv.helper);
  } else if (withUVs || useMesh) {
    TSFaceGetUVHelper(face, front, !front, textureWriter, &uv.helper);
  }
  if (useMesh) {
    ExportFaceTriangles(face, element, uv.helper, withUVs, chosen->name, reversed, front, appearance);
  } else {
    ExportFaceOutline(face, element, chosen->name, uv.helper, withUVs, reversed, front, appearance);
  }
}

namespace {

// The collector key of a face piece by grouping mode; false for a mode that
// collects nothing.
template <class LayerNameOf>
bool GroupingKey(std::uint32_t mode, LayerNameOf&& layerName, const ostra_ustring& materialName,
                 ostra_ustring& key) {
  switch (mode) {
    case 0:
    case 3:
      key.clear();
      return true;
    case 1:
      key = layerName();
      return true;
    case 2:
      key = materialName;
      return true;
    default:
      return false;
  }
}

}  // namespace

void CTsyExporter::ExportFaceOutline(TSFaceRef face, const CTsyFaceElement& element, const ostra_ustring& materialName,
                                     TSUVHelperRef uvHelper, bool withUVs, bool reversed, bool front,
                                     const ostra_ustring& appearanceName) {
  ostra_ustring key;
  if (!GroupingKey(geometryGroupingMode, [&] { return LayerName(element.layer); }, materialName, key)) {
    return;
  }

  CTsyPieceScratch& scratch = pieceScratch;
  std::vector<TSEdgeRef>& edges = scratch.edges;
  edges.clear();
  TSLoopRef loop = nullptr;
  // A loop has as many edges as vertices.
  if (TSFaceGetOuterLoop(face, &loop) == TS_OK) {
    FetchHostList(edges, std::bind_front(TSLoopGetNumVertices, loop), std::bind_front(TSLoopGetEdges, loop));
  }

  const Transformation& transform = CurrentTransform();
  const bool withNormals = WantsVertexNormals();
  CTsyGeometryCollector::PointList& points = scratch.points;
  CTsyGeometryCollector::PointList& uvs = scratch.uvs;
  CTsyGeometryCollector::VectorList& normals = scratch.normals;
  CTsyGeometryCollector::FlagList& onOutline = scratch.onOutline;
  CTsyGeometryCollector::FlagList& smooth = scratch.smooth;
  points.clear();
  uvs.clear();
  normals.clear();
  onOutline.clear();
  smooth.clear();
  const std::size_t n = edges.size();
  for (std::size_t k = 0; k < n; ++k) {
    const TSEdgeRef edge = edges[reversed ? n - 1 - k : k];
    bool backwards = false;
    TSLoopIsEdgeReversed(loop, edge, &backwards);
    TSVertexRef vertex = nullptr;
    if (backwards) {
      TSEdgeGetEndVertex(edge, &vertex);
    } else {
      TSEdgeGetStartVertex(edge, &vertex);
    }
    const Point3d position = VertexPosition(vertex);
    if (withUVs) {
      const TSPoint3D hostPosition{position.x, position.y, position.z};
      TSUVQ uvq{0.0, 0.0, 1.0};
      if (front) {
        TSUVHelperGetFrontUVQ(uvHelper, &hostPosition, &uvq);
      } else {
        TSUVHelperGetBackUVQ(uvHelper, &hostPosition, &uvq);
      }
      uvs.push_back(PlainUV(uvq.u, uvq.v, uvq.q));
    }
    bool edgeSmooth = false;
    TSEdgeGetSmooth(edge, &edgeSmooth);

    points.push_back(TransformPoint(position));
    if (withNormals) normals.push_back(ComputeVertexNormal(vertex, face, transform, front));
    onOutline.push_back(true);
    smooth.push_back(edgeSmooth);
  }

  bool convex = false;
  bool complex = false;
  TSFaceIsComplex(face, &complex);
  if (!complex) {
    bool loopConvex = false;
    if (TSLoopIsConvex(loop, &loopConvex) == TS_OK) convex = loopConvex;
  }
  collector.AddFace(key, front, convex, points, uvs, normals, onOutline, smooth,
                    VisibleFlag(element.hidden, element.layer), appearanceName, 1, 1);
}

void CTsyExporter::ExportFaceTriangles(TSFaceRef face, const CTsyFaceElement& element, TSUVHelperRef uvHelper,
                                       bool withUVs, const ostra_ustring& materialName, bool reversed, bool front,
                                       const ostra_ustring& appearanceName) {
  ostra_ustring key;
  if (!GroupingKey(geometryGroupingMode, [&] { return LayerName(element.layer); }, materialName, key)) {
    return;
  }

  MeshHelperGuard mesh;
  std::size_t triangleCount = 0;
  std::size_t vertexCount = 0;
  if (TSMeshHelperCreateWithUVHelper(&mesh.mesh, face, uvHelper) != TS_OK || mesh.mesh == nullptr ||
      TSMeshHelperGetNumTriangles(mesh.mesh, &triangleCount) != TS_OK ||
      TSMeshHelperGetNumVertices(mesh.mesh, &vertexCount) != TS_OK || vertexCount == 0) {
    return;
  }
  std::vector<TSPoint3D> hostVertices, stq;
  std::vector<std::size_t> indices;
  const auto readVertices = [&](std::size_t len, TSPoint3D* items, std::size_t* count) {
    return TSMeshHelperGetVertices(mesh.mesh, len, items, count);
  };
  const auto readIndices = [&](std::size_t len, std::size_t* items, std::size_t* count) {
    return TSMeshHelperGetVertexIndices(mesh.mesh, len, items, count);
  };
  const auto readCoords = [&](std::size_t len, TSPoint3D* items, std::size_t* count) {
    return front ? TSMeshHelperGetFrontSTQCoords(mesh.mesh, len, items, count)
                 : TSMeshHelperGetBackSTQCoords(mesh.mesh, len, items, count);
  };
  if (triangleCount > std::numeric_limits<std::size_t>::max() / 3 ||
      !ReadExactly(vertexCount, hostVertices, readVertices) ||
      !ReadExactly(3 * triangleCount, indices, readIndices) || !ReadExactly(vertexCount, stq, readCoords)) {
    return;
  }
  // An index outside the vertex list is a broken mesh: no pieces.
  for (std::size_t index : indices) {
    if (index >= vertexCount) return;
  }
  std::vector<Point3d> positions(vertexCount);
  for (std::size_t i = 0; i < vertexCount; ++i) positions[i] = HostPoint(hostVertices[i]);

  // Outline flags of every triangle side: the first face edge whose line
  // holds both ends decides it.
  std::vector<Line> lines;
  std::vector<std::uint8_t> lineSmooth;
  bool anySmooth = false;
  {
    std::vector<TSEdgeRef> edges;
    FetchHostList(edges, std::bind_front(TSFaceGetNumEdges, face), std::bind_front(TSFaceGetEdges, face));
    lines.reserve(edges.size());
    lineSmooth.reserve(edges.size());
    for (TSEdgeRef edge : edges) {
      bool smooth = false;
      TSEdgeGetSmooth(edge, &smooth);
      anySmooth = anySmooth || smooth;
      lineSmooth.push_back(smooth ? 1 : 0);
      TSVertexRef start = nullptr;
      TSVertexRef end = nullptr;
      TSEdgeGetStartVertex(edge, &start);
      TSEdgeGetEndVertex(edge, &end);
      const Point3d a = VertexPosition(start);
      const Point3d b = VertexPosition(end);
      lines.push_back(Line{a, ostra::utils::Direction(a, b)});
    }
  }
  const std::size_t sideCount = 3 * triangleCount;
  std::vector<Point3d> sideStart(sideCount), sideEnd(sideCount);
  const auto corner = [&](std::size_t t, std::size_t k) {
    return indices[3 * t + (reversed ? 2 - k : k)];
  };
  for (std::size_t t = 0; t < triangleCount; ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      sideStart[3 * t + k] = positions[corner(t, k)];
      sideEnd[3 * t + k] = positions[corner(t, (k + 1) % 3)];
    }
  }
  std::vector<std::uint32_t> sideLine;
  CTsySideLineMatcher matcher;
  matcher.Match(sideStart, sideEnd, lines, sideLine);

  // Vertex normals, once per mesh vertex.
  const Transformation& transform = CurrentTransform();
  std::vector<Vector3d> vertexNormals(vertexCount);
  std::vector<std::uint8_t> normalKnown(vertexCount, 0);
  std::vector<TSVertexRef> faceVertices;
  std::vector<Point3d> faceVertexPositions;
  CTsyPointLookup lookup;
  Vector3d faceNormal;
  // A writer that ignores normals gets pieces without them.
  const bool withNormals = WantsVertexNormals();
  if (withNormals && smoothVertexNormals) {
    FetchHostList(faceVertices, std::bind_front(TSFaceGetNumVertices, face),
                  std::bind_front(TSFaceGetVertices, face));
    faceVertexPositions.reserve(faceVertices.size());
    for (TSVertexRef vertex : faceVertices) faceVertexPositions.push_back(VertexPosition(vertex));
    lookup.Assign(faceVertexPositions);
  } else if (withNormals) {
    faceNormal = FinishNormal(smoothNormals.FaceNormal(face), transform, front, convertToYUp);
  }
  const auto vertexNormal = [&](std::size_t i) {
    if (!smoothVertexNormals) return faceNormal;
    if (!normalKnown[i]) {
      Vector3d v = smoothNormals.FaceNormal(face);
      const std::size_t match = lookup.FindFirst(positions[i]);
      if (match != CTsyPointLookup::kNone) {
        Vector3d sum;
        if (smoothNormals.Accumulate(faceVertices[match], face, sum) == CTsySmoothNormals::Outcome::kSum) v = sum;
      }
      vertexNormals[i] = FinishNormal(v, transform, front, convertToYUp);
      normalKnown[i] = 1;
    }
    return vertexNormals[i];
  };

  const bool visible = VisibleFlag(element.hidden, element.layer);
  const std::uint32_t pieceCount = static_cast<std::uint32_t>(triangleCount);
  // Lists reused from triangle to triangle; the collector copies them.
  CTsyPieceScratch& scratch = pieceScratch;
  CTsyGeometryCollector::PointList& points = scratch.points;
  CTsyGeometryCollector::PointList& uvs = scratch.uvs;
  CTsyGeometryCollector::VectorList& normals = scratch.normals;
  CTsyGeometryCollector::FlagList& onOutline = scratch.onOutline;
  CTsyGeometryCollector::FlagList& smooth = scratch.smooth;
  points.resize(3);
  uvs.resize(withUVs ? 3 : 0);
  normals.resize(withNormals ? 3 : 0);
  onOutline.resize(3);
  smooth.resize(3);
  for (std::size_t t = 0; t < triangleCount; ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t i = corner(t, k);
      points[k] = TransformPoint(positions[i]);
      if (withUVs) uvs[k] = PlainUV(stq[i].x, stq[i].y, stq[i].z);
      if (withNormals) normals[k] = vertexNormal(i);
      const std::uint32_t line = sideLine[3 * t + k];
      onOutline[k] = line != CTsySideLineMatcher::kNone;
      smooth[k] = onOutline[k] ? lineSmooth[line] != 0 : anySmooth;
    }
    collector.AddFace(key, front, true, points, uvs, normals, onOutline, smooth, visible, appearanceName, pieceCount,
                      static_cast<std::uint32_t>(t + 1));
  }
}

void CTsyExporter::ExportImageSide(TSImageRef image, const ostra_ustring& materialName, bool reversed, bool front,
                                   const ostra_ustring& appearanceName) {
  TSDrawingElementRef element = nullptr;
  TSImageToDrawingElement(image, &element);
  ostra_ustring key;
  if (!GroupingKey(geometryGroupingMode, [&] { return LayerName(ElementLayer(element)); }, materialName, key)) {
    return;
  }

  Transformation imageTransform;
  TSTransformation hostTransform;
  if (TSImageGetTransform(image, &hostTransform) == TS_OK) {
    imageTransform = Transformation::FromHost(hostTransform.values);
  }
  // The image's own scaling is dropped: its size comes from its dimensions.
  // An axis squashed to nothing keeps its (zero) scale rather than becoming
  // infinite.
  const auto inverseScale = [](double s) { return (s != 0.0 && std::isfinite(s)) ? 1.0 / s : 1.0; };
  const Transformation unscale = Transformation::Scale(
      inverseScale(imageTransform.XScale()), inverseScale(imageTransform.YScale()),
      inverseScale(imageTransform.ZScale()));
  const Transformation m = CurrentTransform() * imageTransform * unscale;
  if (m.Determinant() < 0.0) reversed = !reversed;

  double width = 0.0;
  double height = 0.0;
  if (TSImageGetDimensions(image, &width, &height) != TS_OK) width = height = 0.0;

  const auto output = [this](const Vector3d& v) { return convertToYUp ? Vector3d{v.x, v.z, -v.y} : v; };
  Vector3d normal = m.ApplyToVector(Vector3d{0.0, 0.0, 1.0});
  if (!front) normal = -normal;
  normal = output(normal);
  Point3d corners[4] = {output(m.ApplyToPoint({0.0, 0.0, 0.0})), output(m.ApplyToPoint({width, 0.0, 0.0})),
                        output(m.ApplyToPoint({width, height, 0.0})), output(m.ApplyToPoint({0.0, height, 0.0}))};
  Point3d uvs[4] = {{0.0, 0.0, 1.0}, {1.0, 0.0, 1.0}, {1.0, 1.0, 1.0}, {0.0, 1.0, 1.0}};
  if (reversed) {
    std::swap(corners[1], corners[3]);
    std::swap(uvs[1], uvs[3]);
  }

  const bool visible = VisibleFlag(element);
  const auto addPiece = [&](std::initializer_list<int> slots, const CTsyGeometryCollector::FlagList& onOutline,
                            std::uint32_t count, std::uint32_t number) {
    CTsyGeometryCollector::PointList points, coords;
    for (int slot : slots) {
      points.push_back(corners[slot]);
      coords.push_back(uvs[slot]);
    }
    CTsyGeometryCollector::VectorList normals(points.size(), normal);
    CTsyGeometryCollector::FlagList smooth(points.size(), false);
    collector.AddFace(key, front, true, std::move(points), std::move(coords), std::move(normals), onOutline,
                      std::move(smooth), visible, appearanceName, count, number);
  };
  if (!triangulateAllFaces) {
    addPiece({0, 1, 2, 3}, {true, true, true, true}, 1, 1);
  } else {
    addPiece({0, 1, 3}, {true, false, true}, 2, 1);
    addPiece({2, 3, 1}, {true, false, true}, 2, 2);
  }
}
