// CTsySideLineMatcher: a bounding-volume tree over the sides, walked by
// groups of lines that run along one another.
#include "walker/SideLineMatcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

using ostra::utils::Line;
using ostra::utils::Point3d;
using ostra::utils::Vector3d;

namespace {

// Below this many (side, line) tests the plain scan answers.
constexpr std::uint64_t kPlainScanWork = 4096;

bool IsFinite(const Point3d& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Coordinates beyond this could overflow the distance arithmetic; such sides
// and lines are compared by the plain scan.
constexpr double kTameLimit = 1e150;
constexpr std::uint32_t kLeafSides = 8;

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
  const std::uint32_t root = Build(0, static_cast<std::uint32_t>(sides.size()));

  GroupLines(lines, all.low, all.high);
  const Node& top = nodes[root];
  if (top.left == 0) {
    ClaimAll(root, lines, first);
    return;
  }
  // The root's two halves share no node and no side: each takes every group
  // in turn, and stops as soon as its own sides have their lines, which
  // also keeps one half's nodes and sides together in the cache. A half that
  // the root's bound would have kept a group from can hold no side on its
  // lines, so visiting it finds nothing: the same lines come out.
  const std::uint32_t left = top.left, right = top.right;
  ClaimAll(left, lines, first);
  ClaimAll(right, lines, first);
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

std::uint32_t CTsySideLineMatcher::MakeNode(std::uint32_t begin, std::uint32_t end, std::uint32_t& middle) {
  // Both ends' extents in one pass; they give the bounds and the split.
  Extent extentA, extentB;
  for (std::uint32_t i = begin; i < end; ++i) {
    extentA.Add(sides[i].a, i);
    extentB.Add(sides[i].b, i);
  }
  const std::uint32_t index = static_cast<std::uint32_t>(nodes.size());
  nodes.emplace_back();
  {
    Node& node = nodes[index];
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

std::uint32_t CTsySideLineMatcher::Build(std::uint32_t begin, std::uint32_t end) {
  std::uint32_t middle = 0;
  const std::uint32_t index = MakeNode(begin, end, middle);
  if (middle == 0) return index;
  const std::uint32_t left = Build(begin, middle);
  const std::uint32_t right = Build(middle, end);
  nodes[index].left = left;
  nodes[index].right = right;
  return index;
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
