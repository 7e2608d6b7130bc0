// Topology derived from the loops of an entity list: shared edges, the
// edges of each loop with their direction, the faces of each edge and the
// edges of each vertex.
#pragma once

#include "ModelStore.h"

#include <cstdint>
#include <vector>

namespace tessary {

// Edges of one entity list keyed by their unordered vertex pair (open
// addressing, linear probing). Reserve before inserting.
class EdgeTable {
 public:
  void Reserve(std::size_t edges);
  // The edge between a and b (either order), or kNone.
  Index Find(Index a, Index b) const;
  // Records edge for the pair; the pair must not be present.
  void Insert(Index a, Index b, Index edge);

 private:
  static std::uint64_t Key(Index a, Index b) {
    return a < b ? (std::uint64_t(a) << 32 | b) : (std::uint64_t(b) << 32 | a);
  }
  struct Slot {
    std::uint64_t key;
    Index value;
  };
  std::vector<Slot> slots_;  // key and value side by side: one cache miss per probe
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// Derives the edges of the list's faces from their loops (loopVertices of
// its faces must be filled): appends the edges to model.edges in order of
// first use, fills loopEdges for those corners, and records each pair in
// table. The first loop to use an edge runs it forwards. Sets the list's
// firstEdge / edgeCount. Edge uses are filled later by BuildEdgeUses.
void BuildListEdges(Model& model, Index list, EdgeTable& table);

// Fills edgeUses (the loops through each edge, in loop order) and
// vertexEdgeStart / vertexEdges for every edge of the model. Call once when
// all lists are built.
void BuildEdgeUsesAndVertexEdges(Model& model);

// The last step of making a model, whoever filled it: derives the edge uses
// and vertex edges, then gives back the spare capacity of the geometry arrays.
void FinishTopology(Model& model);

}  // namespace tessary
