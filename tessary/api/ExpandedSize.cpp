/*
 * Counts what an export meets by walking the entity-list graph from the root with an explicit
 * stack, summing each list once from its own faces, images and edges plus its children's memoised
 * counts. For example, a root with 1 face holding three instances of a definition with 10 faces
 * and 2 edges gives 1 + 3 × 12 = 37, and the definition's list is summed only once.
 */
#include "ExpandedSize.h"

#include <limits>
#include <vector>

namespace tessary {

namespace {

std::uint64_t AddSaturated(std::uint64_t a, std::uint64_t b) {
  // Clamps at UINT64_MAX instead of wrapping, so a hugely instanced model reports the maximum
  // rather than a small total.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

std::uint64_t ExpandedFacesAndEdges(const Model& model) {
  // An out-of-range root leaves nothing to count.
  if (model.root >= model.lists.size()) return 0;
  constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
  // Per list: its expanded count once known. A list is pushed again below
  // its children, and counted when it comes back to the top with all of
  // them known.
  std::vector<std::uint64_t> count(model.lists.size(), kUnknown);
  std::vector<std::uint8_t> entered(model.lists.size(), 0);
  const auto child = [&](const EntityList& l, Index k) {
    return k < l.groupCount ? model.groups[l.firstGroup + k].entities
                            : model.definitions[model.instances[l.firstInstance + k - l.groupCount].definition]
                                  .entities;
  };
  std::vector<Index> stack{model.root};
  while (!stack.empty()) {
    const Index list = stack.back();
    const EntityList& l = model.lists[list];
    const Index children = l.groupCount + l.instanceCount;
    if (!entered[list]) {
      entered[list] = 1;
      for (Index k = 0; k < children; ++k) {
        const Index next = child(l, k);
        if (!entered[next]) stack.push_back(next);
      }
      continue;
    }
    stack.pop_back();
    // A list reached through several parents can sit on the stack more than once, and only its
    // first return to the top computes its count.
    if (count[list] != kUnknown) continue;
    std::uint64_t total = std::uint64_t{l.faceCount} + l.imageCount + l.edgeCount;
    for (Index k = 0; k < children; ++k) total = AddSaturated(total, count[child(l, k)]);
    count[list] = total;
  }
  return count[model.root];
}

}  // namespace tessary
