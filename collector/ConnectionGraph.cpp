#include "collector/ConnectionGraph.h"

#include <algorithm>
#include <bit>
#include <cassert>

using Graph = CTsyGeometryCollector::CTsyConnectionGraph;
using tsy::collector::CoordinateKey;

namespace {

// Small enough to stay in a near cache, and never much larger than the graph.
constexpr int kRecentBitsMin = 4;
constexpr int kRecentBitsMax = 12;

// Stable grouping of `values` by `keys` (all below `groups`): `start` gets
// the group offsets (groups + 1 entries), `out` the values group by group.
// `fill` is scratch.
void GroupBy(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values,
             std::uint32_t groups, std::vector<std::uint32_t>& start, std::vector<std::uint32_t>& out,
             std::vector<std::uint32_t>& fill) {
  start.assign(std::size_t{groups} + 1, 0);
  for (const std::uint32_t k : keys) ++start[k + 1];
  for (std::uint32_t g = 0; g < groups; ++g) start[g + 1] += start[g];
  out.resize(values.size());
  fill.assign(start.begin(), start.end() - 1);
  for (std::size_t r = 0; r < keys.size(); ++r) out[fill[keys[r]]++] = values[r];
}

}  // namespace

Graph::CTsyConnectionGraph(std::uint32_t itemCount)
    : itemCount(itemCount), recent(std::size_t{1} << kRecentBitsMin, Origin()), recentShift(64 - kRecentBitsMin) {}

// The point (0, 0, 0) with its key: a correct entry for all-zero bits.
Graph::RecentPoint Graph::Origin() {
  const std::uint64_t zero = CoordinateKey(0.0);
  return RecentPoint{0, 0, 0, PointKey{zero, zero, zero}, kNoTag};
}

Graph::~CTsyConnectionGraph() = default;

void Graph::Start(std::uint32_t count, std::size_t registrations) {
  itemCount = count;
  nodeCount = 0;
  nextRoot = 0;
  finished = false;
  stack.clear();
  regItems.clear();
  regItems.reserve(registrations);
  StartEntries(registrations);
  int bits = kRecentBitsMin;
  while (bits < kRecentBitsMax && (std::size_t{1} << bits) < registrations) ++bits;
  recent.assign(std::size_t{1} << bits, Origin());
  recentShift = 64 - bits;
}

Graph::RecentPoint& Graph::Recent(const Point& p) {
  const auto x = std::bit_cast<std::uint64_t>(p.x);
  const auto y = std::bit_cast<std::uint64_t>(p.y);
  const auto z = std::bit_cast<std::uint64_t>(p.z);
  RecentPoint& entry = recent[tsy::collector::MixBits(x ^ std::rotl(y, 21) ^ std::rotl(z, 42)) >> recentShift];
  if (entry.x != x || entry.y != y || entry.z != z) {
    entry = RecentPoint{x, y, z, PointKey{CoordinateKey(p.x), CoordinateKey(p.y), CoordinateKey(p.z)}, kNoTag};
  }
  return entry;
}

void Graph::Finish() {
  if (finished) return;
  finished = true;
  nodeOf.resize(regItems.size());
  nodeCount = NumberNodes(nodeOf);
  GroupBy(nodeOf, regItems, nodeCount, nodeStart, nodeMembers, fill);
  if (std::is_sorted(regItems.begin(), regItems.end())) {
    // Items registered one after another, as the collector does: the nodes
    // are in item order already.
    itemStart.assign(std::size_t{itemCount} + 1, 0);
    for (const std::uint32_t item : regItems) ++itemStart[item + 1];
    for (std::uint32_t i = 0; i < itemCount; ++i) itemStart[i + 1] += itemStart[i];
    itemNodes.swap(nodeOf);
  } else {
    GroupBy(regItems, nodeOf, itemCount, itemStart, itemNodes, fill);
  }
  cursor.assign(nodeStart.begin(), nodeStart.end() - 1);
  visited.assign(itemCount, false);
  // The visit needs the node and item lists only.
  tsy::collector::ReleaseLong(regItems);
  tsy::collector::ReleaseLong(nodeOf);
  tsy::collector::ReleaseLong(fill);
}

// Depth-first visit with an explicit stack. A node's members are scanned
// through a cursor shared by all items touching the node: members before the
// cursor are visited already, so resuming there gives the same order as
// scanning the node from its start, and every member is passed over once.
bool Graph::NextConnectedSet(std::vector<std::uint32_t>& set) {
  assert(finished);
  set.clear();
  while (nextRoot < itemCount && visited[nextRoot]) ++nextRoot;
  if (nextRoot >= itemCount) return false;

  const auto visit = [&](std::uint32_t item) {
    visited[item] = true;
    set.push_back(item);
    stack.push_back(Frame{item, itemStart[item]});
  };
  visit(nextRoot);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.position == itemStart[frame.item + 1]) {
      stack.pop_back();
      continue;
    }
    const std::uint32_t node = itemNodes[frame.position];
    const std::uint32_t end = nodeStart[node + 1];
    std::uint32_t& c = cursor[node];
    while (c < end && visited[nodeMembers[c]]) ++c;
    if (c == end) {
      ++frame.position;
      continue;
    }
    visit(nodeMembers[c++]);  // invalidates `frame`
  }
  return true;
}

void Graph::Neighbours(std::uint32_t item, std::vector<std::uint32_t>& out) const {
  assert(finished);
  out.clear();
  if (item >= itemCount) return;
  for (std::uint32_t p = itemStart[item]; p < itemStart[item + 1]; ++p) {
    const std::uint32_t node = itemNodes[p];
    for (std::uint32_t m = nodeStart[node]; m < nodeStart[node + 1]; ++m) {
      const std::uint32_t j = nodeMembers[m];
      if (j != item && std::find(out.begin(), out.end(), j) == out.end()) out.push_back(j);
    }
  }
}

// Vertex graph.

void CTsyVertexConnectionGraph::AddPoint(std::uint32_t item, const Point& p) {
  entries.push_back(Recent(p).key);
  regItems.push_back(item);
}

void CTsyVertexConnectionGraph::AddPolygon(std::uint32_t item, Points points) {
  if (item >= ItemCount()) return;
  for (const Point& p : points) AddPoint(item, p);
}

void CTsyVertexConnectionGraph::AddSegment(std::uint32_t item, const Point& a, const Point& b) {
  if (item >= ItemCount()) return;
  AddPoint(item, a);
  AddPoint(item, b);
}

void CTsyVertexConnectionGraph::StartEntries(std::size_t registrations) {
  entries.clear();
  entries.reserve(registrations);
}

std::uint32_t CTsyVertexConnectionGraph::NumberNodes(std::vector<std::uint32_t>& nodeOf) {
  const std::uint32_t nodes = grouping.Group(entries, nodeOf);
  tsy::collector::ReleaseLong(entries);
  return nodes;
}

// Edge graph: points are numbered first, then sides by their two point
// numbers, smaller first, so that either direction finds the same side.

void CTsyEdgeConnectionGraph::StartEntries(std::size_t registrations) {
  points.clear();
  points.reserve(registrations);
  sideEnds.clear();
  sideEnds.reserve(2 * registrations);
}

std::uint32_t CTsyEdgeConnectionGraph::AddPoint(const Point& p) {
  RecentPoint& recent = Recent(p);
  if (recent.tag == kNoTag) {
    recent.tag = static_cast<std::uint32_t>(points.size());
    points.push_back(recent.key);
  }
  return recent.tag;
}

void CTsyEdgeConnectionGraph::AddSide(std::uint32_t item, std::uint32_t a, std::uint32_t b) {
  sideEnds.push_back(a);
  sideEnds.push_back(b);
  regItems.push_back(item);
}

void CTsyEdgeConnectionGraph::AddPolygon(std::uint32_t item, Points polygon) {
  if (item >= ItemCount() || polygon.empty()) return;
  const std::uint32_t first = AddPoint(polygon[0]);
  std::uint32_t previous = first;
  for (std::size_t k = 1; k < polygon.size(); ++k) {
    const std::uint32_t current = AddPoint(polygon[k]);
    AddSide(item, previous, current);
    previous = current;
  }
  AddSide(item, previous, first);
}

void CTsyEdgeConnectionGraph::AddSegment(std::uint32_t item, const Point& a, const Point& b) {
  if (item >= ItemCount()) return;
  const std::uint32_t start = AddPoint(a);
  AddSide(item, start, AddPoint(b));
}

std::uint32_t CTsyEdgeConnectionGraph::NumberNodes(std::vector<std::uint32_t>& nodeOf) {
  // Each list goes as soon as the next is made from it.
  using tsy::collector::ReleaseLong;
  pointNumber.resize(points.size());
  pointGrouping.Group(points, pointNumber);
  ReleaseLong(points);
  sides.resize(regItems.size());
  for (std::size_t r = 0; r < sides.size(); ++r) {
    const std::uint32_t a = pointNumber[sideEnds[2 * r]];
    const std::uint32_t b = pointNumber[sideEnds[2 * r + 1]];
    sides[r] = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
  }
  ReleaseLong(sideEnds);
  ReleaseLong(pointNumber);
  const std::uint32_t nodes = sideGrouping.Group(sides, nodeOf);
  ReleaseLong(sides);
  return nodes;
}
