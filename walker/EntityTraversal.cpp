// Reading the kinds of an entity list for TraverseEntities.
#include "walker/EntityTraversal.h"

#include <functional>

#include "walker/HostList.h"
#include "walker/HostQuery.h"

namespace {

// Fetches one kind into `items` (appended as void*), with the count call
// followed by the list call. False when either call fails.
template <class Ref, class CountCall, class ListCall>
bool FetchKind(TSEntitiesRef entities, CountCall countCall, ListCall listCall, std::vector<Ref>& scratch,
               std::vector<void*>& items) {
  if (!FetchHostList(scratch, std::bind_front(countCall, entities), std::bind_front(listCall, entities))) return false;
  items.insert(items.end(), scratch.begin(), scratch.end());
  return true;
}

// Every edge of a list, loose or bounding a face, in the shape FetchKind calls.
TSResult GetNumAllEdges(TSEntitiesRef entities, std::size_t* count) {
  return TSY_ASK(TSEntitiesGetNumEdges, entities, false, count);
}
TSResult GetAllEdges(TSEntitiesRef entities, std::size_t len, TSEdgeRef* edges, std::size_t* count) {
  return TSY_ASK(TSEntitiesGetEdges, entities, false, len, edges, count);
}

}  // namespace

bool CTsyEntityLists::Fetch(TSEntitiesRef entities, CTsyEntityKind kind, std::vector<void*>& items) {
  switch (kind) {
    case CTsyEntityKind::kGroups:
      return FetchKind(entities, TSY_QUERY(TSEntitiesGetNumGroups), TSY_QUERY(TSEntitiesGetGroups), groups, items);
    case CTsyEntityKind::kInstances:
      return FetchKind(entities, TSY_QUERY(TSEntitiesGetNumInstances), TSY_QUERY(TSEntitiesGetInstances), instances,
                       items);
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
    case CTsyEntityKind::kFaces: read(faces, TSY_QUERY(TSEntitiesGetNumFaces), TSY_QUERY(TSEntitiesGetFaces)); break;
    case CTsyEntityKind::kImages:
      read(images, TSY_QUERY(TSEntitiesGetNumImages), TSY_QUERY(TSEntitiesGetImages));
      break;
    case CTsyEntityKind::kEdges: read(edges, GetNumAllEdges, GetAllEdges); break;
    default: break;
  }
}
