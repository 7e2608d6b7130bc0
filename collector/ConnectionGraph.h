// Connection graphs over the items of one bucket.
//
// Items are numbered 0 .. itemCount-1. Each item touches a list of nodes, in
// the order it registers them; nodes are numbered in order of first
// registration and list the items touching them in registration order. The
// neighbours of item i are the members of i's nodes, walked node by node in
// i's order and member by member, without i and without repeats. Connected
// sets come out in order of their lowest item, each in the pre-order of a
// depth-first visit that follows those neighbour lists.
//
// Typical use: Start (or construct), AddPolygon / AddSegment for every item
// in order, Finish, then NextConnectedSet until it returns false. A graph can
// be started again; it keeps its memory for the next round. The cost of every step is linear
// in the number of (item, node) registrations, however many items share a
// node, and nodes are found by grouping keys in cache-sized partitions
// rather than through one large table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "collector/CoordinateKey.h"
#include "collector/GeometryCollector.h"
#include "collector/KeyGrouping.h"

class CTsyGeometryCollector::CTsyConnectionGraph {
public:
  using Point = CTsyGeometryCollector::Point;
  using Points = std::span<const Point>;

  explicit CTsyConnectionGraph(std::uint32_t itemCount = 0);
  virtual ~CTsyConnectionGraph();
  CTsyConnectionGraph(const CTsyConnectionGraph&) = delete;
  CTsyConnectionGraph& operator=(const CTsyConnectionGraph&) = delete;

  // Registers the nodes of a polygon through `points` for item `item`.
  // Items numbered itemCount or above are ignored.
  virtual void AddPolygon(std::uint32_t item, Points points) = 0;
  // Registers the nodes of the segment from `a` to `b` for item `item`.
  virtual void AddSegment(std::uint32_t item, const Point& a, const Point& b) = 0;

  // Forgets everything and begins a graph over `itemCount` items, with room
  // for about `registrations` (item, node) pairs: one per polygon point, two
  // per segment.
  void Start(std::uint32_t itemCount, std::size_t registrations);

  // Ends registration and numbers the nodes; no Add* call may follow.
  void Finish();

  // Replaces `set` with the next connected set (item numbers in visiting
  // order) and returns true, or returns false when every item was visited.
  // Requires Finish.
  bool NextConnectedSet(std::vector<std::uint32_t>& set);

  // Replaces `out` with the neighbour list of `item`. Requires Finish; costs
  // the total size of item's nodes (meant for inspection, not for the visit).
  void Neighbours(std::uint32_t item, std::vector<std::uint32_t>& out) const;

  // The nodes `item` registered, in order (repeats kept). Requires Finish.
  std::span<const std::uint32_t> ItemNodes(std::uint32_t item) const noexcept {
    if (item >= itemCount) return {};
    return {itemNodes.data() + itemStart[item], itemNodes.data() + itemStart[item + 1]};
  }

  std::uint32_t ItemCount() const noexcept { return itemCount; }
  // The number of distinct nodes. Requires Finish.
  std::uint32_t NodeCount() const noexcept { return nodeCount; }

protected:
  struct PointKey {
    std::uint64_t x = 0, y = 0, z = 0;
    friend bool operator==(const PointKey&, const PointKey&) = default;
  };
  struct PointKeyHash {
    std::uint64_t operator()(const PointKey& k) const noexcept {
      using tsy::collector::MixBits;
      return MixBits(k.x + MixBits(k.y + MixBits(k.z)));
    }
  };
  using PointKeys = std::vector<PointKey>;

  // Keys of recently seen points by their exact bits, so that a point shared
  // by neighbouring items is keyed once. `tag` is free for the graph's own
  // use; it starts as kNoTag.
  struct RecentPoint {
    std::uint64_t x, y, z;
    PointKey key;
    std::uint32_t tag;
  };
  static constexpr std::uint32_t kNoTag = 0xffffffffu;

  // The recent entry of `p`, with the key of `p` filled in. Two points are
  // the same when each coordinate has the same CoordinateKey.
  RecentPoint& Recent(const Point& p);

  // Called by Finish: sets `nodeOf` (sized to the registrations) to each
  // registration's node, nodes numbered 0, 1, 2, ... in order of first
  // registration, and returns the number of nodes.
  virtual std::uint32_t NumberNodes(std::vector<std::uint32_t>& nodeOf) = 0;
  // Called by Start: empties the graph's own lists, with room as given.
  virtual void StartEntries(std::size_t registrations) = 0;

  // The item of every registration, in order.
  std::vector<std::uint32_t> regItems;

private:
  struct Frame {
    std::uint32_t item;
    std::uint32_t position;  // next entry of the item's node list
  };
  static RecentPoint Origin();

  std::uint32_t itemCount;
  std::uint32_t nodeCount = 0;
  std::vector<RecentPoint> recent;  // a power of two in size
  int recentShift;                  // 64 - log2(recent.size())
  std::vector<std::uint32_t> nodeOf, fill;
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
  explicit CTsyVertexConnectionGraph(std::uint32_t itemCount = 0) : CTsyConnectionGraph(itemCount) {}
  // Every point of the polygon.
  void AddPolygon(std::uint32_t item, Points points) override;
  // Both end points.
  void AddSegment(std::uint32_t item, const Point& a, const Point& b) override;

private:
  std::uint32_t NumberNodes(std::vector<std::uint32_t>& nodeOf) override;
  void StartEntries(std::size_t registrations) override;
  void AddPoint(std::uint32_t item, const Point& p);

  PointKeys entries;  // one per registration
  tsy::collector::CKeyGrouping<PointKey, PointKeyHash> grouping;
};

// A node is an undirected segment: items connect through shared sides, in
// either direction.
class CTsyEdgeConnectionGraph final : public CTsyGeometryCollector::CTsyConnectionGraph {
public:
  explicit CTsyEdgeConnectionGraph(std::uint32_t itemCount = 0) : CTsyConnectionGraph(itemCount) {}
  // The sides P0-P1, P1-P2, ..., P(n-1)-P0.
  void AddPolygon(std::uint32_t item, Points points) override;
  // The one segment.
  void AddSegment(std::uint32_t item, const Point& a, const Point& b) override;

private:
  struct SideHash {
    std::uint64_t operator()(std::uint64_t k) const noexcept { return tsy::collector::MixBits(k); }
  };
  std::uint32_t NumberNodes(std::vector<std::uint32_t>& nodeOf) override;
  void StartEntries(std::size_t registrations) override;
  std::uint32_t AddPoint(const Point& p);
  void AddSide(std::uint32_t item, std::uint32_t a, std::uint32_t b);

  // The points given, except that a point met again while still in the
  // recent table is not repeated.
  PointKeys points;
  std::vector<std::uint32_t> sideEnds;  // two entries of `points` per registration
  std::vector<std::uint32_t> pointNumber;
  std::vector<std::uint64_t> sides;  // the two point numbers of each registration
  tsy::collector::CKeyGrouping<PointKey, PointKeyHash> pointGrouping;
  tsy::collector::CKeyGrouping<std::uint64_t, SideHash> sideGrouping;
};
