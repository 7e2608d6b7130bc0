// Reading the kinds of an entity list for TraverseEntities.
#include "walker/EntityTraversal.h"

#include <functional>

#include "walker/HostList.h"

namespace {

// Fetches one kind into `items` (appended as void*), with the count call
// followed by the list call. False when either call fails.
template <class Ref>
bool FetchKind(TSEntitiesRef entities, TSResult (*countCall)(TSEntitiesRef, std::size_t*),
               TSResult (*listCall)(TSEntitiesRef, std::size_t, Ref*, std::size_t*), std::vector<Ref>& scratch,
               std::vector<void*>& items) {
  if (!FetchHostList(scratch, std::bind_front(countCall, entities), std::bind_front(listCall, entities))) return false;
  items.insert(items.end(), scratch.begin(), scratch.end());
  return true;
}

// Every edge of a list, loose or bounding a face, in the shape FetchKind calls.
TSResult GetNumAllEdges(TSEntitiesRef entities, std::size_t* count) {
  return TSEntitiesGetNumEdges(entities, false, count);
}
TSResult GetAllEdges(TSEntitiesRef entities, std::size_t len, TSEdgeRef* edges, std::size_t* count) {
  return TSEntitiesGetEdges(entities, false, len, edges, count);
}

}  // namespace

bool CTsyEntityLists::Fetch(TSEntitiesRef entities, CTsyEntityKind kind, std::vector<void*>& items) {
  switch (kind) {
    case CTsyEntityKind::kGroups:
      return FetchKind(entities, TSEntitiesGetNumGroups, TSEntitiesGetGroups, groups, items);
    case CTsyEntityKind::kInstances:
      return FetchKind(entities, TSEntitiesGetNumInstances, TSEntitiesGetInstances, instances, items);
    default:
      return false;
  }
}

void CTsyEntityLists::FetchLeaves(TSEntitiesRef entities, CTsyEntityKind kind, std::size_t& count) {
  const auto read = [&](auto& list, auto countCall, auto listCall) {
    FetchHostList(list, std::bind_front(countCall, entities), std::bind_front(listCall, entities));
    count = list.size();
  };
  count = 0;
  switch (kind) {
    case CTsyEntityKind::kFaces: read(faces, TSEntitiesGetNumFaces, TSEntitiesGetFaces); break;
    case CTsyEntityKind::kImages: read(images, TSEntitiesGetNumImages, TSEntitiesGetImages); break;
    case CTsyEntityKind::kEdges: read(edges, GetNumAllEdges, GetAllEdges); break;
    default: break;
  }
}
