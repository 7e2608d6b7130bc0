// Topology derived from the loops of an entity list: shared edges, the
// edges of each loop with their direction and the number of loops along
// each edge.
#pragma once

#include "ModelStore.h"

#include <cstdint>
#include <vector>

namespace tessary {

// Edges of one entity list keyed by their unordered vertex pair. The pairs
// are kept in short runs, one per lower vertex, sized from the loops before
// the edges are derived: a lookup reads a few neighbouring entries instead of
// probing a table spread over the whole list. Pairs of a vertex that starts
// many edges, and pairs beyond the room of their run, go to a hashed overflow.
class EdgeTable {
 public:
  // The edge between a and b (either order), or kNone.
  Index Find(Index a, Index b) const {
    const Index value = Lookup(a, b);
    return value == kNone ? kNone : value & kIndexMask;
  }
  // Records edge, running from a to b, for the pair; the pair must not be
  // present.
  void Insert(Index a, Index b, Index edge) {
    Store(a, b, edge | (a > b ? kReversedBit : 0));
  }

 private:
  friend void BuildListEdges(Model& model, Index list, EdgeTable& table);

  struct Entry {
    Index other;  // the higher vertex of the pair
    Index value;  // edge | kReversedBit when the edge runs from the higher vertex
  };
  struct Slot {
    std::uint64_t key;
    Index value;
  };
  // Runs of at most this many entries; a vertex that lower-ends more loop
  // sides than that keeps its pairs in the overflow.
  static constexpr Index kRunLimit = 16;

  // Empties the table and sizes a run for each vertex of [firstVertex,
  // firstVertex + vertexCount) from the sides of the model's loops
  // [firstLoop, endLoop) that the vertex lower-ends: room for as many pairs
  // as run one way or the other, whichever are more.
  void Prepare(const Model& model, Index firstVertex, Index vertexCount, Index firstLoop,
               Index endLoop);
  // The stored value of the pair, or kNone.
  Index Lookup(Index a, Index b) const {
    const Index lo = a < b ? a : b, hi = a < b ? b : a;
    const Index v = lo - firstVertex_;
    if (v < vertexCount_) {
      const Entry* run = entries_.data() + runStart_[v];
      for (const Entry* e = run, *end = run + runFill_[v]; e != end; ++e)
        if (e->other == hi) return e->value;
    }
    return overflowSize_ == 0 ? kNone : OverflowFind(std::uint64_t(lo) << 32 | hi);
  }
  void Store(Index a, Index b, Index value);
  Index OverflowFind(std::uint64_t key) const;
  void OverflowInsert(std::uint64_t key, Index value);
  void OverflowReserve(std::size_t pairs);

  Index firstVertex_ = 0;
  Index vertexCount_ = 0;
  std::vector<Index> runStart_;         // vertexCount_ + 1 offsets into entries_
  std::vector<std::uint8_t> runFill_;   // entries used per run
  std::vector<Entry> entries_;
  std::vector<Slot> overflow_;          // open addressing, linear probing
  std::size_t overflowMask_ = 0;
  std::size_t overflowSize_ = 0;
};

// Derives the edges of the list's faces from their loops (loopVertices of
// its faces must be filled): appends the edges to model.edges in order of
// first use, fills loopEdges for those corners, counts each edge's uses and
// records each pair in table. The first loop to use an edge runs it
// forwards. Sets the list's firstEdge / edgeCount.
void BuildListEdges(Model& model, Index list, EdgeTable& table);

// The last step of making a model, whoever filled it: gives back the spare
// capacity of the geometry arrays (of those on the heap).
void FinishTopology(Model& model);

}  // namespace tessary
