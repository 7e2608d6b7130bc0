// Connection graphs over the items of one bucket.
//
// Items are numbered 0 .. itemCount-1. Each item touches a list of nodes, in
// the order it registers them; a node is numbered when first registered
// (0, 1, 2, ...) and lists the items touching it in registration order. The
// neighbours of item i are the members of i's nodes, walked node by node in
// i's order and member by member, without i and without repeats. Connected
// sets come out in order of their lowest item, each in the pre-order of a
// depth-first visit that follows those neighbour lists.
//
// Typical use: AddPolygon / AddSegment for every item in order, Finish, then
// NextConnectedSet until it returns false. The cost of every step is linear
// in the number of (item, node) registrations, however many items share a
// node.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "collector/CoordinateKey.h"
#include "collector/FlatIndex.h"
#include "collector/GeometryCollector.h"

class CTsyGeometryCollector::CTsyConnectionGraph {
public:
  using Point = CTsyGeometryCollector::Point;
  using Points = std::span<const Point>;

  explicit CTsyConnectionGraph(std::uint32_t itemCount);
  virtual ~CTsyConnectionGraph();
  CTsyConnectionGraph(const CTsyConnectionGraph&) = delete;
  CTsyConnectionGraph& operator=(const CTsyConnectionGraph&) = delete;

  // Registers the nodes of a polygon through `points` for item `item`.
  // Items numbered itemCount or above are ignored.
  virtual void AddPolygon(std::uint32_t item, Points points) = 0;
  // Registers the nodes of the segment from `a` to `b` for item `item`.
  virtual void AddSegment(std::uint32_t item, const Point& a, const Point& b) = 0;

  // Makes room for `registrations` (item, node) pairs: one per polygon
  // point, two per segment. Only a hint.
  void Reserve(std::size_t registrations);

  // Ends registration; no Add* call may follow.
  void Finish();

  // Replaces `set` with the next connected set (item numbers in visiting
  // order) and returns true, or returns false when every item was visited.
  // Requires Finish.
  bool NextConnectedSet(std::vector<std::uint32_t>& set);

  // Replaces `out` with the neighbour list of `item`. Requires Finish; costs
  // the total size of item's nodes (meant for inspection, not for the visit).
  void Neighbours(std::uint32_t item, std::vector<std::uint32_t>& out) const;

  std::uint32_t ItemCount() const noexcept { return itemCount; }
  std::uint32_t NodeCount() const noexcept { return nodeCount; }

protected:
  struct PointKey {
    std::uint64_t x = 0, y = 0, z = 0;
    friend bool operator==(const PointKey&, const PointKey&) = default;
  };
  struct PointKeyHash {
    std::uint64_t operator()(const PointKey& k) const noexcept {
      return tsy::collector::MixBits(k.x + tsy::collector::MixBits(k.y + tsy::collector::MixBits(k.z)));
    }
  };

  // Number of the point `p` among the distinct points seen so far; two points
  // are the same when each coordinate has the same CoordinateKey.
  std::uint32_t PointNumber(const Point& p);
  std::uint32_t PointCount() const noexcept { return static_cast<std::uint32_t>(points.Size()); }

  // Makes room for about `nodes` nodes, where a graph keeps a table of them.
  virtual void ReserveNodes(std::size_t nodes) { (void)nodes; }

  // Records that `item` touches `node`; `node` is at most the current
  // NodeCount(), which then grows by one.
  void Register(std::uint32_t item, std::uint32_t node);

private:
  struct Frame {
    std::uint32_t item;
    std::uint32_t position;  // next entry of the item's node list
  };

  std::uint32_t itemCount;
  std::uint32_t nodeCount = 0;
  tsy::collector::CFlatIndex<PointKey, PointKeyHash> points;
  // Point numbers of recently seen points by their exact bits, so that a
  // point shared by neighbouring items is keyed only once. Entries never go
  // stale: a point keeps its number for the life of the graph.
  struct RecentPoint {
    std::uint64_t x = 0, y = 0, z = 0;
    std::uint32_t number = tsy::collector::CFlatIndex<PointKey, PointKeyHash>::kNone;
  };
  std::vector<RecentPoint> recent;  // a power of two in size
  int recentShift;                   // 64 - log2(recent.size())
  // Registrations in order, then grouped by item and by node (stable).
  std::vector<std::uint32_t> regItems, regNodes;
  std::vector<std::uint32_t> itemStart, itemNodes;
  std::vector<std::uint32_t> nodeStart, nodeMembers;
  // Visit state.
  std::vector<std::uint32_t> cursor;  // first member of each node not known to be visited
  std::vector<bool> visited;
  std::vector<Frame> stack;
  std::uint32_t nextRoot = 0;
  bool finished = false;
};

// A node is a point: items connect through shared points.
class CTsyVertexConnectionGraph final : public CTsyGeometryCollector::CTsyConnectionGraph {
public:
  explicit CTsyVertexConnectionGraph(std::uint32_t itemCount) : CTsyConnectionGraph(itemCount) {}
  // Every point of the polygon.
  void AddPolygon(std::uint32_t item, Points points) override;
  // Both end points.
  void AddSegment(std::uint32_t item, const Point& a, const Point& b) override;
};

// A node is an undirected segment: items connect through shared sides, in
// either direction.
class CTsyEdgeConnectionGraph final : public CTsyGeometryCollector::CTsyConnectionGraph {
public:
  explicit CTsyEdgeConnectionGraph(std::uint32_t itemCount) : CTsyConnectionGraph(itemCount) {}
  // The sides P0-P1, P1-P2, ..., P(n-1)-P0.
  void AddPolygon(std::uint32_t item, Points points) override;
  // The one segment.
  void AddSegment(std::uint32_t item, const Point& a, const Point& b) override;

private:
  void ReserveNodes(std::size_t nodes) override { sides.Reserve(nodes); }

  struct SideHash {
    std::uint64_t operator()(std::uint64_t k) const noexcept { return tsy::collector::MixBits(k); }
  };
  void AddSide(std::uint32_t item, std::uint32_t a, std::uint32_t b);

  tsy::collector::CFlatIndex<std::uint64_t, SideHash> sides;
  std::vector<std::uint32_t> polygon;  // point numbers of the polygon being added
};
