// The entity walk: stacks, visibility, naming, groups, component instances and
// definitions, the counting pass and progress.
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "support/Progress.h"
#include "support/TsyStats.h"
#include "vrml/TsyFile.h"
#include "walker/HostList.h"
#include "walker/HostString.h"
#include "walker/TsyExporter.h"

using ostra::utils::Transformation;

namespace {

constexpr std::uint32_t kPlainWritten = 1;
constexpr std::uint32_t kMirroredWritten = 2;
constexpr std::uint32_t kContentsInherit = 4;

const std::u16string_view kDefaultLayer = u"Layer0";

// The kinds of an entity list, in walking order.
enum Kind : int { kGroups, kInstances, kFaces, kImages, kEdges, kKindCount };

// The mirror fix: scaling (-1, 1, 1).
const Transformation& MirrorFix() {
  static const Transformation fix = Transformation::Scale(-1.0, 1.0, 1.0);
  return fix;
}

Transformation HostTransform(TSResult result, const TSTransformation& host) {
  return result == TS_OK ? Transformation::FromHost(host.values) : Transformation::Identity();
}

std::uint64_t AddSaturated(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Fetches one kind of an entity list into `items` (appended as void*), with
// the count call followed by the list call. False when either call fails.
template <class Ref>
bool FetchKind(TSEntitiesRef entities, TSResult (*countCall)(TSEntitiesRef, std::size_t*),
               TSResult (*listCall)(TSEntitiesRef, std::size_t, Ref*, std::size_t*), std::vector<Ref>& scratch,
               std::vector<void*>& items) {
  if (!FetchHostList(scratch, std::bind_front(countCall, entities), std::bind_front(listCall, entities))) return false;
  for (Ref item : scratch) items.push_back(static_cast<void*>(item));
  return true;
}

// Every edge of a list, loose or bounding a face, in the shape FetchKind calls.
TSResult GetNumAllEdges(TSEntitiesRef entities, std::size_t* count) {
  return TSEntitiesGetNumEdges(entities, false, count);
}
TSResult GetAllEdges(TSEntitiesRef entities, std::size_t len, TSEdgeRef* edges, std::size_t* count) {
  return TSEntitiesGetEdges(entities, false, len, edges, count);
}

// Scratch arrays for the typed list calls, reused across lists.
struct ListScratch {
  std::vector<TSGroupRef> groups;
  std::vector<TSComponentInstanceRef> instances;
  std::vector<TSFaceRef> faces;
  std::vector<TSImageRef> images;
  std::vector<TSEdgeRef> edges;
};

// Appends the items of `kind` of `entities` to `items`.
bool FetchItems(TSEntitiesRef entities, int kind, ListScratch& scratch, std::vector<void*>& items) {
  switch (kind) {
    case kGroups:
      return FetchKind(entities, TSEntitiesGetNumGroups, TSEntitiesGetGroups, scratch.groups, items);
    case kInstances:
      return FetchKind(entities, TSEntitiesGetNumInstances, TSEntitiesGetInstances, scratch.instances, items);
    case kFaces:
      return FetchKind(entities, TSEntitiesGetNumFaces, TSEntitiesGetFaces, scratch.faces, items);
    case kImages:
      return FetchKind(entities, TSEntitiesGetNumImages, TSEntitiesGetImages, scratch.images, items);
    case kEdges:
      return FetchKind(entities, GetNumAllEdges, GetAllEdges, scratch.edges, items);
    default:
      return false;
  }
}

// One entity list being visited, with its place in the shared item array.
struct ListCursor {
  TSEntitiesRef entities = nullptr;
  int kind = -1;            // kind whose items are loaded; -1 before the first
  std::size_t base = 0;     // first item of this list in the item array
  std::size_t next = 0;     // next item to visit, relative to base
  std::size_t count = 0;    // items of the loaded kind
  bool stopped = false;     // cancelled: no further kinds or items
};

// What a group or component instance still has to do once its contents
// have been walked.
struct PendingClose {
  enum class Owner : std::uint8_t { Root, Group, ExpandedInstance, ReusedInstance };
  Owner owner = Owner::Root;
  bool materialPushed = false;
  // Group node (groups and expanded instances).
  bool nodeBegun = false;
  bool nodePushedRaw = false;
  // Reused instance.
  bool definitionWalked = false;  // the definition was begun and walked here
  bool definitionBegun = false;
  bool inPlace = false;
  bool instanceBegun = false;
  bool mirrored = false;
  bool visible = true;
  ostra_ustring instanceName;
  ostra_ustring definitionName;
  Transformation used;
};

struct WalkFrame {
  ListCursor list;
  PendingClose close;
};

// A list of the counting pass and what its owner adds up.
struct CountFrame {
  ListCursor list;
  std::uint64_t total = 0;
  bool inherits = false;
  bool isRoot = false;
  bool ownerHasOwnMaterial = false;
  // Instances only: the memo key and the definition whose flag 4 is recorded.
  TSComponentDefinitionRef definition = nullptr;
  int context = 0;
};

}  // namespace

// ---- Progress ----------------------------------------------------------------

bool CTsyExporter::IsCancelled() const { return progress != nullptr && progress->IsCancelled(); }

void CTsyExporter::StepProgress() {
  if (progress != nullptr) progress->Step();
}

// ---- Transformation stack ----------------------------------------------------

const Transformation& CTsyExporter::CurrentTransform() const {
  static const Transformation identity = Transformation::Identity();
  return transformStack.empty() ? identity : transformStack.back();
}

void CTsyExporter::PushCombined(const Transformation& t) {
  Transformation combined = Compose(CurrentTransform(), t);
  transformStack.push_back(combined);
}

void CTsyExporter::PushRaw(const Transformation& t) { transformStack.push_back(t); }

void CTsyExporter::PopTransform() {
  if (!transformStack.empty()) transformStack.pop_back();
}

// ---- Layers and visibility -----------------------------------------------------

ostra_ustring CTsyExporter::LayerName(TSLayerRef layer) {
  if (layer == nullptr) return {};
  return ReadHostString([&](TSStringRef s) { return TSLayerGetName(layer, s); });
}

void CTsyExporter::PushLayer(TSLayerRef layer) {
  CTsyLayerRecord record;
  record.name = LayerName(layer);
  bool visible = true;
  if (layer != nullptr && TSLayerGetVisibility(layer, &visible) == TS_OK) record.visible = visible;
  if (record.name != kDefaultLayer) {
    record.effective = layerStack.size();
  } else if (!layerStack.empty()) {
    record.effective = layerStack.back().effective;
  }
  layerStack.push_back(std::move(record));
}

void CTsyExporter::PopLayer() {
  if (!layerStack.empty()) layerStack.pop_back();
}

bool CTsyExporter::EffectiveLayerVisible() const {
  if (layerStack.empty()) return true;
  const CTsyLayerRecord& top = layerStack.back();
  return top.effective == CTsyLayerRecord::kNone ? top.visible : layerStack[top.effective].visible;
}

TSLayerRef CTsyExporter::ElementLayer(TSDrawingElementRef element) {
  TSLayerRef layer = nullptr;
  if (element == nullptr || TSDrawingElementGetLayer(element, &layer) != TS_OK) return nullptr;
  return layer;
}

bool CTsyExporter::IsShown(TSDrawingElementRef element) {
  bool hidden = false;
  if (element != nullptr) TSDrawingElementGetHidden(element, &hidden);
  return IsShown(hidden, ElementLayer(element));
}

bool CTsyExporter::IsShown(bool hidden, TSLayerRef layer) { return !hidden && LayerVisible(layer); }

bool CTsyExporter::LayerVisible(TSLayerRef layer) {
  // Asked for every face and edge; entities of one layer mostly come in runs.
  if (layer != visibleLayer || !visibleLayerKnown) {
    visibleLayer = layer;
    visibleLayerKnown = true;
    bool visible = true;
    if (layer != nullptr && TSLayerGetVisibility(layer, &visible) != TS_OK) visible = true;
    visibleLayerValue = visible;
  }
  return visibleLayerValue;
}

bool CTsyExporter::VisibleFlag(bool hidden, TSLayerRef layer) {
  if (hidden) return false;
  // What PushLayer would put on top, worked out in place: this runs for
  // every face and edge.
  if (layer != visibleFlagLayer || !visibleFlagLayerKnown) {
    visibleFlagLayer = layer;
    visibleFlagLayerKnown = true;
    visibleFlagLayerDefault = LayerName(layer) == kDefaultLayer;
  }
  const bool visible = LayerVisible(layer);
  if (!visibleFlagLayerDefault || layerStack.empty()) return visible;
  const std::size_t effective = layerStack.back().effective;
  return effective == CTsyLayerRecord::kNone ? visible : layerStack[effective].visible;
}

bool CTsyExporter::VisibleFlag(TSDrawingElementRef element) {
  bool hidden = false;
  if (element != nullptr) TSDrawingElementGetHidden(element, &hidden);
  return VisibleFlag(hidden, ElementLayer(element));
}

// ---- Entities ------------------------------------------------------------------

bool CTsyExporter::UsesInstancing() const {
  // The other grouping modes write all geometry at the end, under the root,
  // in model coordinates: a definition written in place would stay empty and
  // its contents would land at the wrong place. Instances are expanded then.
  return useComponentInstancing && geometryGroupingMode == 0;
}

bool CTsyExporter::IsSnapshot(TSEntityRef entity) {
  TSAttributeDictionaryRef dictionary = nullptr;
  if (entity == nullptr || TSEntityGetAttributeDictionary(entity, "Source", &dictionary) != TS_OK ||
      dictionary == nullptr) {
    return false;
  }
  TSTypedValueRef value = nullptr;
  if (TSTypedValueCreate(&value) != TS_OK || value == nullptr) return false;
  bool snapshot = false;
  if (TSAttributeDictionaryGetValue(dictionary, "QX_SNAPSHOT", value) == TS_OK) {
    bool flag = false;
    if (TSTypedValueGetBool(value, &flag) == TS_OK) snapshot = flag;
  }
  TSTypedValueRelease(&value);
  return snapshot;
}

bool CTsyExporter::BeginGroupNode(const ostra_ustring& name, bool visible, bool& pushedRaw) {
  pushedRaw = false;
  if (geometryGroupingMode != 0) return false;
  if (!writeTransforms) return writer->BeginGroup(name, nullptr, visible);
  const Transformation current = CurrentTransform();
  Transformation used;
  if (!allowMirroredComponents && current.IsMirrored()) {
    PushRaw(MirrorFix());
    used = Compose(current, MirrorFix());
  } else {
    PushRaw(Transformation::Identity());
    used = current;
  }
  pushedRaw = true;
  return writer->BeginGroup(name, &used, visible);
}

ostra_ustring CTsyExporter::NextInstanceName(const ostra_ustring& definitionName) {
  const ostra_ustring base = definitionName.empty() ? ostra_ustring(u"Comp") : definitionName;
  std::uint32_t& counter = instanceNameCounters[base];
  ++counter;
  ostra_ustring name = base;
  if (base.back() >= u'0' && base.back() <= u'9') name += u'_';
  const std::string digits = std::to_string(counter);
  name.append(digits.begin(), digits.end());
  return name;
}

void CTsyExporter::ExportImage(TSImageRef image) {
  TSDrawingElementRef element = nullptr;
  TSImageToDrawingElement(image, &element);
  if (skipHiddenEntities && !IsShown(element)) return;

  const bool pushed = PushImageMaterial(image);
  const std::optional<std::size_t> current = FindCurrentMaterial();
  const CTsyMaterialRecord record = current ? materialStack[*current] : FallbackRecord(specialColorNames[2]);
  if (pushed) PopMaterial();
  const ostra_ustring appearance = RegisterMaterial(record);

  ExportImageSide(image, record.name, false, true, appearance);
  if (exportDoubleSidedFaces || backFaceMode == 2) ExportImageSide(image, record.name, true, false, appearance);
  StepProgress();
  if (stats != nullptr) ++stats->images;
}

bool CTsyExporter::FaceInheritsMaterial(TSFaceRef face) {
  if (colorByLayer) {
    TSDrawingElementRef element = nullptr;
    TSFaceToDrawingElement(face, &element);
    const TSLayerRef layer = ElementLayer(element);
    return layer == nullptr || LayerName(layer) == kDefaultLayer;
  }
  TSMaterialRef front = nullptr;
  if (TSFaceGetFrontMaterial(face, &front) != TS_OK) front = nullptr;
  if (front == nullptr) return true;
  if (!(exportDoubleSidedFaces || backFaceMode == 2)) return false;
  TSMaterialRef back = nullptr;
  if (TSFaceGetBackMaterial(face, &back) != TS_OK) back = nullptr;
  return back == nullptr;
}

// ---- The model -----------------------------------------------------------------

void CTsyExporter::WalkModel() {
  TSEntitiesRef entities = nullptr;
  if (TSModelGetEntities(model, &entities) != TS_OK || entities == nullptr) return;

  if (progress != nullptr) {
    progress->SetMessage(progressMessage.c_str());
    progress->SetPercent(0.0);
  }
  // The counting pass also runs without a progress callback: it records which
  // definitions inherit their material, and the walk's result should not
  // depend on whether someone watches it.
  bool inherits = false;
  std::uint64_t total = CountEntities(entities, inherits);
  if (progress != nullptr) {
    std::size_t definitions = 0;
    if (UsesInstancing() && TSModelGetNumComponentDefinitions(model, &definitions) == TS_OK) {
      total = AddSaturated(total, definitions);
    }
    // Nothing to count means nothing will step; a step size of 0 keeps the
    // callback's arithmetic finite.
    progress->SetStepSize(total > 0 ? 100.0 / static_cast<double>(total) : 0.0);
  }
  collector.SetProgress(progress);

  const bool scaled = !writeTransforms;
  if (scaled) PushCombined(Transformation::UniformScale(unitScale));
  const bool begun = writer->BeginGroup(u"Model", nullptr, true);
  WalkEntities(entities);
  if (!IsCancelled() && geometryGroupingMode != 0) collector.WriteAll(*writer, geometryGroupingMode != 3);
  if (begun) writer->EndGroup();
  if (scaled) PopTransform();
}

// ---- The walk --------------------------------------------------------------------

void CTsyExporter::WalkEntities(TSEntitiesRef entities) {
  std::vector<WalkFrame> frames;
  std::vector<void*> items;
  ListScratch scratch;

  auto openList = [&](TSEntitiesRef list, PendingClose&& close) {
    WalkFrame frame;
    frame.list.entities = list;
    frame.list.base = items.size();
    frame.close = std::move(close);
    frames.push_back(std::move(frame));
  };

  // Runs what a group or instance does after its contents.
  auto finish = [&](PendingClose& close) {
    using Owner = PendingClose::Owner;
    if (close.owner == Owner::Root) return;
    if (close.owner == Owner::Group || close.owner == Owner::ExpandedInstance) {
      if (close.nodeBegun) writer->EndGroup();
      if (close.nodePushedRaw) PopTransform();
    } else {
      if (close.definitionWalked) {
        if (close.definitionBegun) writer->EndComponentDefinition();
        definitionFlags[close.definitionName] |= close.mirrored ? kMirroredWritten : kPlainWritten;
        if (stats != nullptr) ++stats->definitions;
      }
      if (close.inPlace) {
        if (close.instanceBegun) writer->EndComponentInstance();
      } else if (writer->BeginComponentInstance(close.instanceName, &close.used, close.definitionName,
                                                close.mirrored, close.visible)) {
        writer->EndComponentInstance();
      }
      PopTransform();
    }
    if (close.materialPushed) PopMaterial();
    PopTransform();
    PopLayer();
    if (stats != nullptr) {
      if (close.owner == Owner::Group) {
        ++stats->groups;
      } else {
        ++stats->instances;
      }
    }
  };

  auto visitGroup = [&](TSGroupRef group) {
    TSDrawingElementRef element = nullptr;
    TSEntityRef entity = nullptr;
    TSGroupToDrawingElement(group, &element);
    TSGroupToEntity(group, &entity);
    if (skipHiddenEntities && !IsShown(element)) return;

    const TSLayerRef layer = ElementLayer(element);
    PushLayer(layer);
    TSTransformation host{};
    PushCombined(HostTransform(TSGroupGetTransform(group, &host), host));
    if (skipSnapshotInstances && IsSnapshot(entity)) {
      PopTransform();
      PopLayer();
      return;
    }
    PendingClose close;
    close.owner = PendingClose::Owner::Group;
    close.materialPushed = PushEntityMaterial(element, entity);
    ostra_ustring name = ReadHostString([&](TSStringRef s) { return TSGroupGetName(group, s); });
    if (name.empty()) {
      const std::string number = std::to_string(++groupCounter);
      name = u"Group";
      name.append(number.begin(), number.end());
    }
    bool hidden = false;
    if (element != nullptr) TSDrawingElementGetHidden(element, &hidden);
    // The group's own layer record is on top of the stack already.
    const bool visible = !hidden && EffectiveLayerVisible();
    close.nodeBegun = BeginGroupNode(name, visible, close.nodePushedRaw);

    TSEntitiesRef contents = nullptr;
    if (TSGroupGetEntities(group, &contents) == TS_OK && contents != nullptr) {
      openList(contents, std::move(close));
    } else {
      finish(close);
    }
  };

  auto visitInstance = [&](TSComponentInstanceRef instance) {
    TSDrawingElementRef element = nullptr;
    TSEntityRef entity = nullptr;
    TSComponentInstanceToDrawingElement(instance, &element);
    TSComponentInstanceToEntity(instance, &entity);
    if (skipHiddenEntities && !IsShown(element)) return;

    PushLayer(ElementLayer(element));
    TSTransformation host{};
    PushCombined(HostTransform(TSComponentInstanceGetTransform(instance, &host), host));
    TSComponentDefinitionRef definition = nullptr;
    if (TSComponentInstanceGetDefinition(instance, &definition) != TS_OK) definition = nullptr;
    if (skipSnapshotInstances && IsSnapshot(entity)) {
      // A snapshot instance writes nothing, but unlike a snapshot group it
      // still counts as a processed instance.
      PopTransform();
      PopLayer();
      if (stats != nullptr) ++stats->instances;
      return;
    }

    PendingClose close;
    close.materialPushed = PushEntityMaterial(element, entity);
    close.definitionName = definition == nullptr
                               ? ostra_ustring()
                               : ReadHostString([&](TSStringRef s) { return TSComponentDefinitionGetName(definition, s); });
    ostra_ustring name = ReadHostString([&](TSStringRef s) { return TSComponentInstanceGetName(instance, s); });
    if (name.empty()) name = NextInstanceName(close.definitionName);
    bool hidden = false;
    if (element != nullptr) TSDrawingElementGetHidden(element, &hidden);
    close.visible = !hidden && EffectiveLayerVisible();

    const bool materialActive = FindCurrentMaterial().has_value();
    const auto flags = definitionFlags.find(close.definitionName);
    const bool inherits =
        exportMaterialOverrides && flags != definitionFlags.end() && (flags->second & kContentsInherit) != 0;

    TSEntitiesRef contents = nullptr;
    if (definition == nullptr || TSComponentDefinitionGetEntities(definition, &contents) != TS_OK) contents = nullptr;

    if (UsesInstancing() && !(inherits && materialActive)) {
      close.owner = PendingClose::Owner::ReusedInstance;
      const Transformation current = CurrentTransform();
      if (!allowMirroredComponents && current.IsMirrored()) {
        close.mirrored = true;
        close.used = Compose(current, MirrorFix());
        PushRaw(MirrorFix());
      } else {
        close.mirrored = false;
        close.used = current;
        PushRaw(Transformation::Identity());
      }
      close.instanceName = std::move(name);
      close.inPlace = defineComponentsInPlace;
      if (close.inPlace) {
        close.instanceBegun = writer->BeginComponentInstance(close.instanceName, &close.used, close.definitionName,
                                                             close.mirrored, close.visible);
        if (!close.instanceBegun) {
          finish(close);
          return;
        }
      }
      const std::uint32_t bit = close.mirrored ? kMirroredWritten : kPlainWritten;
      if (flags != definitionFlags.end() && (flags->second & bit) != 0) {
        finish(close);
        return;
      }
      close.definitionWalked = true;
      close.definitionBegun = writer->BeginComponentDefinition(close.definitionName, close.mirrored, true);
      if (contents != nullptr) {
        openList(contents, std::move(close));
      } else {
        finish(close);
      }
      return;
    }

    close.owner = PendingClose::Owner::ExpandedInstance;
    close.nodeBegun = BeginGroupNode(name, close.visible, close.nodePushedRaw);
    if (contents != nullptr) {
      openList(contents, std::move(close));
    } else {
      finish(close);
    }
  };

  openList(entities, PendingClose{});
  while (!frames.empty()) {
    ListCursor& list = frames.back().list;
    if (list.next < list.count) {
      if (IsCancelled()) {
        list.stopped = true;
        list.count = list.next;
        continue;
      }
      void* item = items[list.base + list.next];
      ++list.next;
      switch (list.kind) {
        case kGroups: visitGroup(static_cast<TSGroupRef>(item)); break;
        case kInstances: visitInstance(static_cast<TSComponentInstanceRef>(item)); break;
        case kFaces: ExportFace(static_cast<TSFaceRef>(item)); break;
        case kImages: ExportImage(static_cast<TSImageRef>(item)); break;
        case kEdges: ExportEdge(static_cast<TSEdgeRef>(item)); break;
        default: break;
      }
      continue;
    }

    // The loaded kind is done: fetch the next one, or end the list.
    items.resize(list.base);
    list.next = list.count = 0;
    const int lastKind = exportEdges ? kEdges : kImages;
    if (!list.stopped && list.kind < lastKind) {
      ++list.kind;
      if (IsCancelled()) {
        list.stopped = true;
      } else if (FetchItems(list.entities, list.kind, scratch, items)) {
        list.count = items.size() - list.base;
      } else {
        items.resize(list.base);
      }
      continue;
    }

    if (!IsCancelled() && geometryGroupingMode == 0) collector.WriteAll(*writer, mergeConnectedGeometry);
    PendingClose close = std::move(frames.back().close);
    frames.pop_back();
    finish(close);
  }
}

// ---- The counting pass ---------------------------------------------------------

std::uint64_t CTsyExporter::CountEntities(TSEntitiesRef entities, bool& inherits) {
  struct Counted {
    std::uint64_t total = 0;
    bool inherits = false;
  };
  // Per definition and layer context: what its contents count. The context
  // is all that the enclosing stack contributes to the tests inside: whether
  // an effective layer other than "Layer0" encloses them, and its visibility.
  std::map<std::pair<TSComponentDefinitionRef, int>, Counted> memo;
  std::vector<CountFrame> frames;
  std::vector<void*> items;
  ListScratch scratch;

  auto layerContext = [&]() -> int {
    if (layerStack.empty() || layerStack.back().effective == CTsyLayerRecord::kNone) return 0;
    return layerStack[layerStack.back().effective].visible ? 1 : 2;
  };

  auto ownMaterial = [&](TSDrawingElementRef element, TSLayerRef layer) {
    if (colorByLayer) return layer != nullptr && layerStack.back().name != kDefaultLayer;
    TSMaterialRef material = nullptr;
    if (element == nullptr || TSDrawingElementGetMaterial(element, &material) != TS_OK) material = nullptr;
    return material != nullptr;
  };

  auto openList = [&](TSEntitiesRef list, CountFrame&& frame) {
    frame.list.entities = list;
    frame.list.base = items.size();
    frames.push_back(std::move(frame));
  };

  // Adds a finished group's or instance's contents to the list holding it.
  auto addToParent = [&](bool hasOwnMaterial, std::uint64_t total, bool contentsInherit) {
    CountFrame& parent = frames.back();
    parent.total = AddSaturated(parent.total, total);
    if (!hasOwnMaterial && contentsInherit) parent.inherits = true;
  };

  auto recordInherits = [&](TSComponentDefinitionRef definition) {
    const ostra_ustring name =
        ReadHostString([&](TSStringRef s) { return TSComponentDefinitionGetName(definition, s); });
    definitionFlags[name] |= kContentsInherit;
  };

  auto visitGroup = [&](TSGroupRef group) {
    TSDrawingElementRef element = nullptr;
    TSEntityRef entity = nullptr;
    TSGroupToDrawingElement(group, &element);
    TSGroupToEntity(group, &entity);
    if (skipHiddenEntities && !IsShown(element)) return;
    if (skipSnapshotInstances && IsSnapshot(entity)) return;
    const TSLayerRef layer = ElementLayer(element);
    PushLayer(layer);
    CountFrame frame;
    frame.ownerHasOwnMaterial = ownMaterial(element, layer);
    TSEntitiesRef contents = nullptr;
    if (TSGroupGetEntities(group, &contents) == TS_OK && contents != nullptr) {
      openList(contents, std::move(frame));
      return;
    }
    PopLayer();
  };

  auto visitInstance = [&](TSComponentInstanceRef instance) {
    TSDrawingElementRef element = nullptr;
    TSEntityRef entity = nullptr;
    TSComponentInstanceToDrawingElement(instance, &element);
    TSComponentInstanceToEntity(instance, &entity);
    if (skipHiddenEntities && !IsShown(element)) return;
    if (skipSnapshotInstances && IsSnapshot(entity)) return;
    TSComponentDefinitionRef definition = nullptr;
    TSEntitiesRef contents = nullptr;
    if (TSComponentInstanceGetDefinition(instance, &definition) != TS_OK || definition == nullptr ||
        TSComponentDefinitionGetEntities(definition, &contents) != TS_OK || contents == nullptr) {
      return;
    }
    const TSLayerRef layer = ElementLayer(element);
    PushLayer(layer);
    const bool hasOwnMaterial = ownMaterial(element, layer);
    const int context = layerContext();
    if (const auto known = memo.find({definition, context}); known != memo.end()) {
      PopLayer();
      addToParent(hasOwnMaterial, known->second.total, known->second.inherits);
      return;
    }
    CountFrame frame;
    frame.ownerHasOwnMaterial = hasOwnMaterial;
    frame.definition = definition;
    frame.context = context;
    openList(contents, std::move(frame));
  };

  CountFrame root;
  root.isRoot = true;
  openList(entities, std::move(root));
  while (true) {
    CountFrame& frame = frames.back();
    ListCursor& list = frame.list;
    if (list.next < list.count) {
      void* item = items[list.base + list.next];
      ++list.next;
      switch (list.kind) {
        case kGroups: visitGroup(static_cast<TSGroupRef>(item)); break;
        case kInstances: visitInstance(static_cast<TSComponentInstanceRef>(item)); break;
        case kFaces: {
          const auto face = static_cast<TSFaceRef>(item);
          TSDrawingElementRef element = nullptr;
          TSFaceToDrawingElement(face, &element);
          if (skipHiddenEntities && !IsShown(element)) break;
          frame.total = AddSaturated(frame.total, 2);
          if (FaceInheritsMaterial(face)) frame.inherits = true;
          break;
        }
        case kImages: {
          TSDrawingElementRef element = nullptr;
          TSImageToDrawingElement(static_cast<TSImageRef>(item), &element);
          if (skipHiddenEntities && !IsShown(element)) break;
          frame.total = AddSaturated(frame.total, 2);
          break;
        }
        case kEdges: {
          const auto edge = static_cast<TSEdgeRef>(item);
          if (!IsEdgeExported(edge)) break;
          frame.total = AddSaturated(frame.total, 2);
          // Every exported edge goes through the rule: it creates the edge
          // colour materials in the order edges are first met.
          if (EdgeInheritsMaterial(edge)) frame.inherits = true;
          break;
        }
        default: break;
      }
      continue;
    }

    items.resize(list.base);
    list.next = list.count = 0;
    const int lastKind = exportEdges ? kEdges : kImages;
    if (list.kind < lastKind) {
      ++list.kind;
      if (FetchItems(list.entities, list.kind, scratch, items)) {
        list.count = items.size() - list.base;
      } else {
        items.resize(list.base);
      }
      continue;
    }

    if (frame.isRoot) {
      inherits = frame.inherits;
      return frame.total;
    }
    const CountFrame done = std::move(frame);
    frames.pop_back();
    if (done.definition != nullptr) {
      memo[{done.definition, done.context}] = Counted{done.total, done.inherits};
      if (done.inherits) recordInherits(done.definition);
    }
    PopLayer();
    addToParent(done.ownerHasOwnMaterial, done.total, done.inherits);
  }
}
