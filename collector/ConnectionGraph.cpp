#include "collector/ConnectionGraph.h"

#include <algorithm>
#include <bit>
#include <cassert>

using Graph = CTsyGeometryCollector::CTsyConnectionGraph;

Graph::~CTsyConnectionGraph() = default;

namespace {
// Small enough to stay in a near cache, and never larger than the graph.
constexpr int kRecentBitsMin = 4;
constexpr int kRecentBitsMax = 12;
}  // namespace

Graph::CTsyConnectionGraph(std::uint32_t itemCount)
    : itemCount(itemCount), recent(std::size_t{1} << kRecentBitsMin), recentShift(64 - kRecentBitsMin) {}

std::uint32_t Graph::PointNumber(const Point& p) {
  using tsy::collector::CoordinateKey;
  const auto x = std::bit_cast<std::uint64_t>(p.x);
  const auto y = std::bit_cast<std::uint64_t>(p.y);
  const auto z = std::bit_cast<std::uint64_t>(p.z);
  RecentPoint& entry = recent[tsy::collector::MixBits(x ^ std::rotl(y, 21) ^ std::rotl(z, 42)) >> recentShift];
  if (entry.number != decltype(points)::kNone && entry.x == x && entry.y == y && entry.z == z) return entry.number;
  const std::uint32_t number = points.FindOrAdd(PointKey{CoordinateKey(p.x), CoordinateKey(p.y), CoordinateKey(p.z)});
  entry = RecentPoint{x, y, z, number};
  return number;
}

void Graph::Reserve(std::size_t registrations) {
  regItems.reserve(registrations);
  regNodes.reserve(registrations);
  // Meshes share most points and sides; the tables grow if this is short.
  points.Reserve(registrations / 4);
  int bits = kRecentBitsMin;
  while (bits < kRecentBitsMax && (std::size_t{1} << bits) < registrations) ++bits;
  if ((std::size_t{1} << bits) > recent.size()) {
    recent.assign(std::size_t{1} << bits, RecentPoint{});
    recentShift = 64 - bits;
  }
  ReserveNodes(registrations / 2);
}

void Graph::Register(std::uint32_t item, std::uint32_t node) {
  assert(!finished && item < itemCount && node <= nodeCount);
  if (node == nodeCount) ++nodeCount;
  regItems.push_back(item);
  regNodes.push_back(node);
}

namespace {

// Stable grouping of the registrations by `keys` (values below `groups`):
// `start` gets group offsets (groups + 1 entries), `out` the matching `values`.
void GroupBy(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values,
             std::uint32_t groups, std::vector<std::uint32_t>& start, std::vector<std::uint32_t>& out) {
  start.assign(std::size_t{groups} + 1, 0);
  for (const std::uint32_t k : keys) ++start[k + 1];
  for (std::uint32_t g = 0; g < groups; ++g) start[g + 1] += start[g];
  out.resize(values.size());
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t r = 0; r < keys.size(); ++r) out[fill[keys[r]]++] = values[r];
}

}  // namespace

void Graph::Finish() {
  if (finished) return;
  finished = true;
  GroupBy(regItems, regNodes, itemCount, itemStart, itemNodes);
  GroupBy(regNodes, regItems, nodeCount, nodeStart, nodeMembers);
  std::vector<std::uint32_t>().swap(regItems);
  std::vector<std::uint32_t>().swap(regNodes);
  cursor.assign(nodeStart.begin(), nodeStart.end() - 1);
  visited.assign(itemCount, false);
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

void CTsyVertexConnectionGraph::AddPolygon(std::uint32_t item, Points points) {
  if (item >= ItemCount()) return;
  for (const Point& p : points) Register(item, PointNumber(p));
}

void CTsyVertexConnectionGraph::AddSegment(std::uint32_t item, const Point& a, const Point& b) {
  if (item >= ItemCount()) return;
  Register(item, PointNumber(a));
  Register(item, PointNumber(b));
}

void CTsyEdgeConnectionGraph::AddSide(std::uint32_t item, std::uint32_t a, std::uint32_t b) {
  const std::uint64_t key = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
  Register(item, sides.FindOrAdd(key));
}

void CTsyEdgeConnectionGraph::AddPolygon(std::uint32_t item, Points points) {
  if (item >= ItemCount() || points.empty()) return;
  polygon.clear();
  for (const Point& p : points) polygon.push_back(PointNumber(p));
  for (std::size_t k = 0; k + 1 < polygon.size(); ++k) AddSide(item, polygon[k], polygon[k + 1]);
  AddSide(item, polygon.back(), polygon.front());
}

void CTsyEdgeConnectionGraph::AddSegment(std::uint32_t item, const Point& a, const Point& b) {
  if (item >= ItemCount()) return;
  AddSide(item, PointNumber(a), PointNumber(b));
}
