// One traversal of the host's entity tree, shared by the counting pass and
// the entity walk. Each entity list is visited kind by kind in walking order
// (groups, component instances, faces, images, then edges when asked), depth
// first: a group or instance that opens its contents is entered at once, and
// its list is left when its last kind is done. The traversal keeps its own
// stack, so a model nested to any depth costs no C++ stack.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "host/TessaryAPI.h"

// The kinds of an entity list, in walking order.
enum class CTsyEntityKind : int { kGroups, kInstances, kFaces, kImages, kEdges };

// Reads the items of one kind of an entity list (the count call, then the
// list call), with scratch arrays kept from list to list.
class CTsyEntityLists {
public:
  // Appends the groups or instances of `entities` to `items`. False when a
  // host call fails; `items` may then have grown and the caller drops the
  // rest.
  bool Fetch(TSEntitiesRef entities, CTsyEntityKind kind, std::vector<void*>& items);
  // Reads the faces, images or edges of `entities` into this object, where
  // they stay until the next read of that kind; `count` gets their number
  // (0 when a host call fails). Visiting them opens no list, so they need
  // no place on the traversal's stack.
  void FetchLeaves(TSEntitiesRef entities, CTsyEntityKind kind, std::size_t& count);
  TSFaceRef Face(std::size_t i) const { return faces[i]; }
  TSImageRef Image(std::size_t i) const { return images[i]; }
  TSEdgeRef Edge(std::size_t i) const { return edges[i]; }

private:
  std::vector<TSGroupRef> groups;
  std::vector<TSComponentInstanceRef> instances;
  std::vector<TSFaceRef> faces;
  std::vector<TSImageRef> images;
  std::vector<TSEdgeRef> edges;
};

// Visits `root` and everything below it with `steps`, whose type gives:
//
//   using Frame = ...;  what the steps keep per open list
//   bool Stopped();     asked before every item and before every further
//                       kind; true ends the list at the top (it is still left)
//   TSEntitiesRef EnterGroup(TSGroupRef, Frame& list, Frame& contents);
//   TSEntitiesRef EnterInstance(TSComponentInstanceRef, Frame& list, Frame& contents);
//                       a list to enter next, with `contents` (default-made
//                       before the call) as its frame; null when the step is
//                       done with the entity
//   void Face(TSFaceRef, Frame& list);
//   void Image(TSImageRef, Frame& list);
//   void Edge(TSEdgeRef, Frame& list);
//   bool VisitsEdgesOf(TSEntitiesRef);
//                       false: the list's edges are neither read nor visited
//   void LeaveList(Frame& list, Frame* parent);
//                       the list's kinds are done; `parent` is the frame of
//                       the list holding its owner, null for `root`
//
// Edges are visited only `withEdges`. A kind whose items cannot be read is
// skipped.
template <class Steps>
void TraverseEntities(TSEntitiesRef root, typename Steps::Frame rootFrame, bool withEdges, Steps& steps) {
  using Frame = typename Steps::Frame;
  struct OpenList {
    TSEntitiesRef entities = nullptr;
    int kind = -1;         // kind whose items are loaded; -1 before the first
    std::size_t base = 0;  // first item of this list in `items`
    std::size_t next = 0;  // next item to visit, relative to base
    std::size_t count = 0;  // items of the loaded kind
    bool stopped = false;  // no further items or kinds
    Frame frame;
  };
  std::vector<OpenList> open;
  std::vector<void*> items;
  CTsyEntityLists lists;
  const int lastKind = static_cast<int>(withEdges ? CTsyEntityKind::kEdges : CTsyEntityKind::kImages);

  const auto enter = [&](TSEntitiesRef entities, Frame&& frame) {
    OpenList list;
    list.entities = entities;
    list.base = items.size();
    list.frame = std::move(frame);
    open.push_back(std::move(list));
  };

  enter(root, std::move(rootFrame));
  while (!open.empty()) {
    OpenList& list = open.back();
    if (list.next < list.count) {
      if (steps.Stopped()) {
        list.stopped = true;
        list.count = list.next;
        continue;
      }
      const std::size_t i = list.next++;
      // An entered list goes on `open`, which may move `list`: nothing below
      // touches it after a step that enters.
      switch (static_cast<CTsyEntityKind>(list.kind)) {
        case CTsyEntityKind::kGroups: {
          Frame contents{};
          if (TSEntitiesRef inner =
                  steps.EnterGroup(static_cast<TSGroupRef>(items[list.base + i]), list.frame, contents)) {
            enter(inner, std::move(contents));
          }
          break;
        }
        case CTsyEntityKind::kInstances: {
          Frame contents{};
          if (TSEntitiesRef inner = steps.EnterInstance(static_cast<TSComponentInstanceRef>(items[list.base + i]),
                                                        list.frame, contents)) {
            enter(inner, std::move(contents));
          }
          break;
        }
        case CTsyEntityKind::kFaces: steps.Face(lists.Face(i), list.frame); break;
        case CTsyEntityKind::kImages: steps.Image(lists.Image(i), list.frame); break;
        case CTsyEntityKind::kEdges: steps.Edge(lists.Edge(i), list.frame); break;
      }
      continue;
    }

    // The loaded kind is done: load the next one, or leave the list.
    items.resize(list.base);
    list.next = list.count = 0;
    if (!list.stopped && list.kind < lastKind) {
      ++list.kind;
      const auto kind = static_cast<CTsyEntityKind>(list.kind);
      if (steps.Stopped()) {
        list.stopped = true;
      } else if (kind == CTsyEntityKind::kEdges && !steps.VisitsEdgesOf(list.entities)) {
        // No edge of this list to visit.
      } else if (kind == CTsyEntityKind::kFaces || kind == CTsyEntityKind::kImages ||
                 kind == CTsyEntityKind::kEdges) {
        lists.FetchLeaves(list.entities, kind, list.count);
      } else if (lists.Fetch(list.entities, kind, items)) {
        list.count = items.size() - list.base;
      } else {
        items.resize(list.base);
      }
      continue;
    }

    steps.LeaveList(list.frame, open.size() > 1 ? &open[open.size() - 2].frame : nullptr);
    open.pop_back();
  }
}
