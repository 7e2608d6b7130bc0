// The entity walk: stacks, visibility, naming, groups, component instances and
// definitions, the counting pass and progress.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "support/Progress.h"
#include "support/TsyStats.h"
#include "vrml/TsyFile.h"
#include "walker/EntityTraversal.h"
#include "walker/HostList.h"
#include "walker/HostQuery.h"
#include "walker/HostString.h"
#include "walker/TsyExporter.h"

using ostra::utils::Transformation;

namespace {

constexpr std::uint32_t kPlainWritten = 1;
constexpr std::uint32_t kMirroredWritten = 2;
constexpr std::uint32_t kContentsInherit = 4;

const std::u16string_view kDefaultLayer = u"Layer0";

// The mirror fix: scaling (-1, 1, 1).
const Transformation& MirrorFix() {
  static const Transformation fix = Transformation::Scale(-1.0, 1.0, 1.0);
  return fix;
}

Transformation HostTransform(TSResult result, const TSTransformation& host) {
  return result == TS_OK ? Transformation::FromHost(host.values) : Transformation::Identity();
}

// The box around the points the walk hands over, in the frame of the list
// that gathers them; empty (low above high) until a point is added.
struct Extent {
  ostra::utils::Point3d low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::infinity()};
  ostra::utils::Point3d high{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};

  // How far rounding a number of a point of the list moves it in this
  // frame, in steps of that rounding: 1 for the list's own points; a point
  // inside a Transform moves by its own rounding times the Transform's
  // scale, and by the rounding of the Transform's translation.
  double spread = 1.0;

  bool Empty() const { return !(low.x <= high.x); }
  void Add(const TSPoint3D& p) {
    // A coordinate that is not finite is written as 0; it says nothing of
    // the model's size.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  // Adds `inner`, a box in a frame that `t` takes to this one: the box
  // around its eight corners' images.
  void Add(const Extent& inner, const Transformation& t) {
    if (inner.Empty()) return;
    const ostra::utils::Point3d origin = t.Origin();
    const bool moves = origin.x != 0.0 || origin.y != 0.0 || origin.z != 0.0;
    const double scale = std::max({t.XScale(), t.YScale(), t.ZScale()});
    if (std::isfinite(scale)) spread = std::max(spread, scale * inner.spread + (moves ? 1.0 : 0.0));
    for (int corner = 0; corner < 8; ++corner) {
      const ostra::utils::Point3d p = t.ApplyToPoint({corner & 1 ? inner.high.x : inner.low.x,
                                                      corner & 2 ? inner.high.y : inner.low.y,
                                                      corner & 4 ? inner.high.z : inner.low.z});
      Add(TSPoint3D{p.x, p.y, p.z});
    }
  }
};

std::uint64_t AddSaturated(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// ---- Progress ----------------------------------------------------------------

// A write that failed ends the run like a cancel: what follows would be lost.
bool CTsyExporter::IsCancelled() const {
  return (progress != nullptr && progress->IsCancelled()) || (writer != nullptr && writer->HasWriteError());
}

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
  return ReadHostString([&](TSStringRef s) { return TSY_ASK(TSLayerGetName, layer, s); });
}

void CTsyExporter::PushLayer(TSLayerRef layer) {
  CTsyLayerRecord record;
  record.name = LayerName(layer);
  bool visible = true;
  if (layer != nullptr && TSY_ASK(TSLayerGetVisibility, layer, &visible) == TS_OK) record.visible = visible;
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
  if (element == nullptr || TSY_ASK(TSDrawingElementGetLayer, element, &layer) != TS_OK) return nullptr;
  return layer;
}

CTsyExporter::CTsyElementState CTsyExporter::ReadElementState(TSDrawingElementRef element) {
  CTsyElementState state;
  if (element != nullptr) TSY_ASK(TSDrawingElementGetHidden, element, &state.hidden);
  state.layer = ElementLayer(element);
  return state;
}

CTsyExporter::CTsyElementState CTsyExporter::ReadFaceElement(TSFaceRef face) {
  TSDrawingElementRef element = nullptr;
  TSY_ASK(TSFaceToDrawingElement, face, &element);
  return ReadElementState(element);
}

CTsyExporter::CTsyElementState CTsyExporter::ReadEdgeElement(TSEdgeRef edge) {
  TSDrawingElementRef element = nullptr;
  TSY_ASK(TSEdgeToDrawingElement, edge, &element);
  return ReadElementState(element);
}

bool CTsyExporter::IsShown(TSDrawingElementRef element) {
  bool hidden = false;
  if (element != nullptr) TSY_ASK(TSDrawingElementGetHidden, element, &hidden);
  return IsShown(hidden, ElementLayer(element));
}

bool CTsyExporter::IsShown(bool hidden, TSLayerRef layer) { return !hidden && LayerVisible(layer); }

bool CTsyExporter::LayerVisible(TSLayerRef layer) {
  // Asked for every face and edge; entities of one layer mostly come in runs.
  if (layer != visibleLayer || !visibleLayerKnown) {
    visibleLayer = layer;
    visibleLayerKnown = true;
    bool visible = true;
    if (layer != nullptr && TSY_ASK(TSLayerGetVisibility, layer, &visible) != TS_OK) visible = true;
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
  if (element != nullptr) TSY_ASK(TSDrawingElementGetHidden, element, &hidden);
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
  if (entity == nullptr ||
      TSY_ASK_OR_NONE(TS_ERROR_NO_VALUE, TSEntityGetAttributeDictionary, entity, "Source", &dictionary) != TS_OK ||
      dictionary == nullptr) {
    return false;
  }
  TSTypedValueRef value = nullptr;
  if (TSY_ASK(TSTypedValueCreate, &value) != TS_OK || value == nullptr) return false;
  bool snapshot = false;
  if (TSY_ASK_OR_NONE(TS_ERROR_NO_VALUE, TSAttributeDictionaryGetValue, dictionary, "QX_SNAPSHOT", value) == TS_OK) {
    bool flag = false;
    if (TSY_ASK(TSTypedValueGetBool, value, &flag) == TS_OK) snapshot = flag;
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

const ostra_ustring& CTsyExporter::DefinitionKey(TSComponentDefinitionRef definition, ostra_ustring* hostName) {
  auto [it, added] = definitionKeys.try_emplace(definition);
  CTsyDefinitionKey& entry = it->second;
  if (added) {
    entry.hostName =
        ReadHostString([&](TSStringRef s) { return TSY_ASK(TSComponentDefinitionGetName, definition, s); });
    entry.key = entry.hostName;
    const bool endsInDigit = !entry.key.empty() && entry.key.back() >= u'0' && entry.key.back() <= u'9';
    for (std::uint32_t n = 1; !definitionKeysTaken.insert(entry.key).second; ++n) {
      entry.key = entry.hostName;
      if (endsInDigit) entry.key += u'_';
      const std::string digits = std::to_string(n);
      entry.key.append(digits.begin(), digits.end());
    }
  }
  if (hostName != nullptr) *hostName = entry.hostName;
  return entry.key;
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
  TSY_ASK(TSImageToDrawingElement, image, &element);
  if (skipHiddenEntities && !IsShown(element)) return;

  const bool pushed = PushImageMaterial(image);
  const std::optional<std::size_t> current = FindCurrentMaterial();
  const CTsyMaterialRecord record = current ? materialStack[*current] : FallbackRecord(specialColorNames[2]);
  if (pushed) PopMaterial();
  const ostra_ustring appearance = RegisterMaterial(record);

  const bool backToo = exportDoubleSidedFaces || backFaceMode == 2;
  if (backToo && writer != nullptr && writer->WritesBothSidesAtOnce()) {
    // Both sides take the one appearance: one piece stands for both.
    const CTsyBothSidesScope bothSides(piecesBothSides);
    ExportImageSide(image, record.name, false, true, appearance);
  } else {
    ExportImageSide(image, record.name, false, true, appearance);
    if (backToo) ExportImageSide(image, record.name, true, false, appearance);
  }
  StepProgress();
  if (stats != nullptr) ++stats->images;
}

bool CTsyExporter::FaceInheritsMaterial(TSFaceRef face) {
  if (colorByLayer) {
    TSDrawingElementRef element = nullptr;
    TSY_ASK(TSFaceToDrawingElement, face, &element);
    const TSLayerRef layer = ElementLayer(element);
    return layer == nullptr || LayerName(layer) == kDefaultLayer;
  }
  TSMaterialRef front = nullptr;
  if (TSY_ASK(TSFaceGetFrontMaterial, face, &front) != TS_OK) front = nullptr;
  if (front == nullptr) return true;
  if (!(exportDoubleSidedFaces || backFaceMode == 2)) return false;
  TSMaterialRef back = nullptr;
  if (TSY_ASK(TSFaceGetBackMaterial, face, &back) != TS_OK) back = nullptr;
  return back == nullptr;
}

// ---- The model -----------------------------------------------------------------

void CTsyExporter::WalkModel() {
  ReadWriterNeeds();
  TSEntitiesRef entities = nullptr;
  if (TSY_ASK(TSModelGetEntities, model, &entities) != TS_OK || entities == nullptr) return;

  if (progress != nullptr) {
    progress->SetMessage(progressMessage.c_str());
    progress->SetPercent(0.0);
  }
  // The counting pass also runs without a progress callback: it records which
  // definitions inherit their material, and the walk's result should not
  // depend on whether someone watches it.
  bool inherits = false;
  ostra::utils::Point3d low, high;
  double spread = 1.0;
  std::uint64_t total = CountEntities(entities, inherits, low, high, spread);
  // The writer learns the model's size before any point: the box of what it
  // will be handed, in the document's root frame, and how far the written
  // Transforms carry the rounding of the points inside them.
  if (low.x <= high.x) {
    const double scale = writeTransforms ? 1.0 : unitScale;
    writer->ExpectRoundingSpread(writeTransforms ? spread : 1.0);
    writer->ExpectExtent(scale * low, scale * high);
  }
  if (progress != nullptr) {
    std::size_t definitions = 0;
    if (UsesInstancing() && TSY_ASK(TSModelGetNumComponentDefinitions, model, &definitions) == TS_OK) {
      total = AddSaturated(total, definitions);
    }
    // Nothing to count means nothing will step; a step size of 0 keeps the
    // callback's arithmetic finite.
    progress->SetStepSize(total > 0 ? 100.0 / static_cast<double>(total) : 0.0);
  }
  collector.SetProgress(progress);
  // A writer that takes the pieces of a list in the order they come needs
  // them kept no longer than it takes to hand them over.
  collector.SetDirectWriter(writer != nullptr && geometryGroupingMode == 0 && !writer->WantsConnectedSets() ? writer
                                                                                                : nullptr);

  const bool scaled = !writeTransforms;
  if (scaled) PushCombined(Transformation::UniformScale(unitScale));
  const bool begun = writer->BeginGroup(u"Model", nullptr, true);
  WalkEntities(entities);
  if (!IsCancelled() && geometryGroupingMode != 0) collector.WriteAll(*writer, geometryGroupingMode != 3);
  if (begun) writer->EndGroup();
  if (scaled) PopTransform();
}

// ---- The walk --------------------------------------------------------------------

// The walk's steps over TraverseEntities. A frame holds what the group or
// component instance owning the list still has to do once its contents have
// been walked.
class CTsyExporter::CWalkSteps {
public:
  struct Frame {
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
    // The list, and what the counting pass found its faces and its edges
    // to share (looked up at the first of each).
    TSEntitiesRef entities = nullptr;
    bool facesLookedUp = false;
    bool edgesLookedUp = false;
    const CTsyElementState* facesShare = nullptr;
    const CTsyElementState* edgesShare = nullptr;
  };

  explicit CWalkSteps(CTsyExporter& exporter) : x(exporter) {}

  bool Stopped() const { return x.IsCancelled(); }
  TSEntitiesRef EnterGroup(TSGroupRef group, Frame& list, Frame& close);
  TSEntitiesRef EnterInstance(TSComponentInstanceRef instance, Frame& list, Frame& close);
  void Face(TSFaceRef face, Frame& list) {
    if (!list.facesLookedUp) {
      list.facesLookedUp = true;
      list.facesShare = Shared(x.listFaceElements, list.entities);
      // Pieces handed straight on reach the writer in the list's order.
      if (x.collector.HasDirectWriter()) {
        const auto counted = x.listFaceCounts.find(list.entities);
        if (counted != x.listFaceCounts.end()) x.writer->ExpectFaces(counted->second);
      }
    }
    x.ExportFace(face, list.facesShare);
  }
  void Image(TSImageRef image, Frame&) { x.ExportImage(image); }
  void Edge(TSEdgeRef edge, Frame& list) {
    if (!list.edgesLookedUp) {
      list.edgesLookedUp = true;
      list.edgesShare = Shared(x.listEdgeElements, list.entities);
    }
    x.ExportEdge(edge, list.edgesShare);
  }
  bool VisitsEdgesOf(TSEntitiesRef entities) const { return !x.listsWithoutDrawnEdges.contains(entities); }
  void LeaveList(Frame& close, Frame*) {
    if (!x.IsCancelled() && x.geometryGroupingMode == 0) x.collector.WriteAll(*x.writer, x.mergeConnectedGeometry);
    Finish(close);
  }

private:
  // Runs what a group or instance does after its contents.
  void Finish(Frame& close);
  static const CTsyElementState* Shared(const std::unordered_map<TSEntitiesRef, CTsyElementState>& lists,
                                        TSEntitiesRef entities) {
    const auto found = lists.find(entities);
    return found != lists.end() ? &found->second : nullptr;
  }

  CTsyExporter& x;
};

void CTsyExporter::CWalkSteps::Finish(Frame& close) {
  using Owner = Frame::Owner;
  if (close.owner == Owner::Root) return;
  if (close.owner == Owner::Group || close.owner == Owner::ExpandedInstance) {
    if (close.nodeBegun) x.writer->EndGroup();
    if (close.nodePushedRaw) x.PopTransform();
  } else {
    if (close.definitionWalked) {
      if (close.definitionBegun) x.writer->EndComponentDefinition();
      x.definitionFlags[close.definitionName] |= close.mirrored ? kMirroredWritten : kPlainWritten;
      if (x.stats != nullptr) ++x.stats->definitions;
    }
    if (close.inPlace) {
      if (close.instanceBegun) x.writer->EndComponentInstance();
    } else if (x.writer->BeginComponentInstance(close.instanceName, &close.used, close.definitionName,
                                                close.mirrored, close.visible)) {
      x.writer->EndComponentInstance();
    }
    x.PopTransform();
  }
  if (close.materialPushed) x.PopMaterial();
  x.PopTransform();
  x.PopLayer();
  if (x.stats != nullptr) {
    if (close.owner == Owner::Group) {
      ++x.stats->groups;
    } else {
      ++x.stats->instances;
    }
  }
}

TSEntitiesRef CTsyExporter::CWalkSteps::EnterGroup(TSGroupRef group, Frame&, Frame& close) {
  TSDrawingElementRef element = nullptr;
  TSEntityRef entity = nullptr;
  TSY_ASK(TSGroupToDrawingElement, group, &element);
  TSY_ASK(TSGroupToEntity, group, &entity);
  if (x.skipHiddenEntities && !x.IsShown(element)) return nullptr;

  const TSLayerRef layer = x.ElementLayer(element);
  x.PushLayer(layer);
  TSTransformation host{};
  x.PushCombined(HostTransform(TSY_ASK(TSGroupGetTransform, group, &host), host));
  if (x.skipSnapshotInstances && x.IsSnapshot(entity)) {
    x.PopTransform();
    x.PopLayer();
    return nullptr;
  }
  close.owner = Frame::Owner::Group;
  close.materialPushed = x.PushEntityMaterial(element, entity);
  ostra_ustring name = ReadHostString([&](TSStringRef s) { return TSY_ASK(TSGroupGetName, group, s); });
  if (name.empty()) {
    const std::string number = std::to_string(++x.groupCounter);
    name = u"Group";
    name.append(number.begin(), number.end());
  }
  bool hidden = false;
  if (element != nullptr) TSY_ASK(TSDrawingElementGetHidden, element, &hidden);
  // The group's own layer record is on top of the stack already.
  const bool visible = !hidden && x.EffectiveLayerVisible();
  close.nodeBegun = x.BeginGroupNode(name, visible, close.nodePushedRaw);

  TSEntitiesRef contents = nullptr;
  if (TSY_ASK(TSGroupGetEntities, group, &contents) == TS_OK && contents != nullptr) {
    close.entities = contents;
    return contents;
  }
  Finish(close);
  return nullptr;
}

TSEntitiesRef CTsyExporter::CWalkSteps::EnterInstance(TSComponentInstanceRef instance, Frame&, Frame& close) {
  TSDrawingElementRef element = nullptr;
  TSEntityRef entity = nullptr;
  TSY_ASK(TSComponentInstanceToDrawingElement, instance, &element);
  TSY_ASK(TSComponentInstanceToEntity, instance, &entity);
  if (x.skipHiddenEntities && !x.IsShown(element)) return nullptr;

  x.PushLayer(x.ElementLayer(element));
  TSTransformation host{};
  x.PushCombined(HostTransform(TSY_ASK(TSComponentInstanceGetTransform, instance, &host), host));
  TSComponentDefinitionRef definition = nullptr;
  if (TSY_ASK(TSComponentInstanceGetDefinition, instance, &definition) != TS_OK) definition = nullptr;
  if (x.skipSnapshotInstances && x.IsSnapshot(entity)) {
    // A snapshot instance writes nothing, but unlike a snapshot group it
    // still counts as a processed instance.
    x.PopTransform();
    x.PopLayer();
    if (x.stats != nullptr) ++x.stats->instances;
    return nullptr;
  }

  close.materialPushed = x.PushEntityMaterial(element, entity);
  // The writer and definitionFlags know the definition by its key; unnamed
  // instances are named after its own name.
  ostra_ustring definitionName;
  close.definitionName = definition == nullptr ? ostra_ustring() : x.DefinitionKey(definition, &definitionName);
  ostra_ustring name = ReadHostString([&](TSStringRef s) { return TSY_ASK(TSComponentInstanceGetName, instance, s); });
  if (name.empty()) name = x.NextInstanceName(definitionName);
  bool hidden = false;
  if (element != nullptr) TSY_ASK(TSDrawingElementGetHidden, element, &hidden);
  close.visible = !hidden && x.EffectiveLayerVisible();

  const bool materialActive = x.FindCurrentMaterial().has_value();
  const auto flags = x.definitionFlags.find(close.definitionName);
  const bool inherits =
      x.exportMaterialOverrides && flags != x.definitionFlags.end() && (flags->second & kContentsInherit) != 0;

  TSEntitiesRef contents = nullptr;
  if (definition == nullptr || TSY_ASK(TSComponentDefinitionGetEntities, definition, &contents) != TS_OK) {
    contents = nullptr;
  }

  if (x.UsesInstancing() && !(inherits && materialActive)) {
    close.owner = Frame::Owner::ReusedInstance;
    const Transformation current = x.CurrentTransform();
    if (!x.allowMirroredComponents && current.IsMirrored()) {
      close.mirrored = true;
      close.used = Compose(current, MirrorFix());
      x.PushRaw(MirrorFix());
    } else {
      close.mirrored = false;
      close.used = current;
      x.PushRaw(Transformation::Identity());
    }
    close.instanceName = std::move(name);
    close.inPlace = x.defineComponentsInPlace;
    if (close.inPlace) {
      close.instanceBegun = x.writer->BeginComponentInstance(close.instanceName, &close.used, close.definitionName,
                                                             close.mirrored, close.visible);
      if (!close.instanceBegun) {
        Finish(close);
        return nullptr;
      }
    }
    const std::uint32_t bit = close.mirrored ? kMirroredWritten : kPlainWritten;
    if (flags != x.definitionFlags.end() && (flags->second & bit) != 0) {
      Finish(close);
      return nullptr;
    }
    close.definitionWalked = true;
    close.definitionBegun = x.writer->BeginComponentDefinition(close.definitionName, close.mirrored, true);
  } else {
    close.owner = Frame::Owner::ExpandedInstance;
    close.nodeBegun = x.BeginGroupNode(name, close.visible, close.nodePushedRaw);
  }
  if (contents == nullptr) Finish(close);
  close.entities = contents;
  return contents;
}

void CTsyExporter::WalkEntities(TSEntitiesRef entities) {
  CWalkSteps steps(*this);
  CWalkSteps::Frame root;
  root.entities = entities;
  TraverseEntities(entities, std::move(root), exportEdges, steps);
}

// ---- The counting pass ---------------------------------------------------------

// The counting pass's steps over TraverseEntities. A frame adds up what its
// list counts and tells its owner's part in the list holding the owner.
class CTsyExporter::CCountSteps {
public:
  // Elements met one after another: whether all were on one layer and none
  // hidden.
  struct CTsyAlike {
    std::size_t count = 0;
    CTsyElementState first;
    bool alike = true;
    void Note(const CTsyElementState& state) {
      if (count++ == 0) {
        first = state;
      } else if (state.layer != first.layer) {
        alike = false;
      }
      if (state.hidden) alike = false;
    }
    // Records the shared state of `entities` in `lists` when there is one.
    void Record(TSEntitiesRef entities, std::unordered_map<TSEntitiesRef, CTsyElementState>& lists) const {
      if (count != 0 && alike && entities != nullptr) lists.emplace(entities, CTsyElementState{false, first.layer});
    }
  };
  struct Frame {
    std::uint64_t total = 0;
    bool inherits = false;
    bool ownerHasOwnMaterial = false;
    // Instances only: the memo key and the definition whose flag 4 is recorded.
    TSComponentDefinitionRef definition = nullptr;
    int context = 0;
    // The list, and whether one of its edges passed IsEdgeKindExported.
    TSEntitiesRef entities = nullptr;
    bool edgeOfDrawnKind = false;
    // Whether the faces, and the edges of exported kinds, read so far were
    // all on one layer and none hidden.
    CTsyAlike faces;
    CTsyAlike edges;
    // The faces of the list that are drawn.
    std::size_t shownFaces = 0;
    // Around the drawn faces' and edges' points, in the list's own frame,
    // and the transformation of the group or instance owning the list.
    Extent extent;
    Transformation owner = Transformation::Identity();
  };

  explicit CCountSteps(CTsyExporter& exporter) : x(exporter) {}

  static bool Stopped() { return false; }
  TSEntitiesRef EnterGroup(TSGroupRef group, Frame& list, Frame& contents);
  TSEntitiesRef EnterInstance(TSComponentInstanceRef instance, Frame& list, Frame& contents);
  void Face(TSFaceRef face, Frame& list);
  void Image(TSImageRef image, Frame& list);
  void Edge(TSEdgeRef edge, Frame& list);
  static bool VisitsEdgesOf(TSEntitiesRef) { return true; }
  void LeaveList(Frame& done, Frame* parent);

  // The root list's frame, once it has been left.
  Frame root;

private:
  struct Counted {
    std::uint64_t total = 0;
    bool inherits = false;
    Extent extent;
  };
  // Adds the points of `vertices` to `extent`.
  static void AddPoints(std::span<const TSVertexRef> vertices, Extent& extent);

  // All that the enclosing stack contributes to the tests inside a
  // definition: whether an effective layer other than "Layer0" encloses it,
  // and its visibility.
  int LayerContext() const;
  bool OwnMaterial(TSDrawingElementRef element, TSLayerRef layer) const;
  // Adds a finished group's or instance's contents to the list holding it.
  static void AddTo(Frame& parent, bool hasOwnMaterial, std::uint64_t total, bool contentsInherit);

  CTsyExporter& x;
  // Per definition and layer context: what its contents count.
  std::map<std::pair<TSComponentDefinitionRef, int>, Counted> memo;
  // A face's vertices, kept from face to face.
  std::vector<TSVertexRef> vertices;
};

void CTsyExporter::CCountSteps::AddPoints(std::span<const TSVertexRef> vertices, Extent& extent) {
  for (const TSVertexRef vertex : vertices) {
    TSPoint3D position{0.0, 0.0, 0.0};
    if (vertex != nullptr && TSY_ASK(TSVertexGetPosition, vertex, &position) == TS_OK) extent.Add(position);
  }
}

int CTsyExporter::CCountSteps::LayerContext() const {
  if (x.layerStack.empty() || x.layerStack.back().effective == CTsyLayerRecord::kNone) return 0;
  return x.layerStack[x.layerStack.back().effective].visible ? 1 : 2;
}

bool CTsyExporter::CCountSteps::OwnMaterial(TSDrawingElementRef element, TSLayerRef layer) const {
  if (x.colorByLayer) return layer != nullptr && x.layerStack.back().name != kDefaultLayer;
  TSMaterialRef material = nullptr;
  if (element == nullptr || TSY_ASK(TSDrawingElementGetMaterial, element, &material) != TS_OK) material = nullptr;
  return material != nullptr;
}

void CTsyExporter::CCountSteps::AddTo(Frame& parent, bool hasOwnMaterial, std::uint64_t total,
                                      bool contentsInherit) {
  parent.total = AddSaturated(parent.total, total);
  if (!hasOwnMaterial && contentsInherit) parent.inherits = true;
}

TSEntitiesRef CTsyExporter::CCountSteps::EnterGroup(TSGroupRef group, Frame&, Frame& contents) {
  TSDrawingElementRef element = nullptr;
  TSEntityRef entity = nullptr;
  TSY_ASK(TSGroupToDrawingElement, group, &element);
  TSY_ASK(TSGroupToEntity, group, &entity);
  if (x.skipHiddenEntities && !x.IsShown(element)) return nullptr;
  if (x.skipSnapshotInstances && x.IsSnapshot(entity)) return nullptr;
  const TSLayerRef layer = x.ElementLayer(element);
  x.PushLayer(layer);
  contents.ownerHasOwnMaterial = OwnMaterial(element, layer);
  TSTransformation host{};
  contents.owner = HostTransform(TSY_ASK(TSGroupGetTransform, group, &host), host);
  TSEntitiesRef list = nullptr;
  if (TSY_ASK(TSGroupGetEntities, group, &list) == TS_OK && list != nullptr) {
    contents.entities = list;
    return list;
  }
  x.PopLayer();
  return nullptr;
}

TSEntitiesRef CTsyExporter::CCountSteps::EnterInstance(TSComponentInstanceRef instance, Frame& list,
                                                       Frame& contents) {
  TSDrawingElementRef element = nullptr;
  TSEntityRef entity = nullptr;
  TSY_ASK(TSComponentInstanceToDrawingElement, instance, &element);
  TSY_ASK(TSComponentInstanceToEntity, instance, &entity);
  if (x.skipHiddenEntities && !x.IsShown(element)) return nullptr;
  if (x.skipSnapshotInstances && x.IsSnapshot(entity)) return nullptr;
  TSComponentDefinitionRef definition = nullptr;
  TSEntitiesRef entities = nullptr;
  if (TSY_ASK(TSComponentInstanceGetDefinition, instance, &definition) != TS_OK || definition == nullptr ||
      TSY_ASK(TSComponentDefinitionGetEntities, definition, &entities) != TS_OK || entities == nullptr) {
    return nullptr;
  }
  // Keys are handed out in the order the walk meets the definitions.
  x.DefinitionKey(definition);
  const TSLayerRef layer = x.ElementLayer(element);
  x.PushLayer(layer);
  const bool hasOwnMaterial = OwnMaterial(element, layer);
  const int context = LayerContext();
  TSTransformation host{};
  const Transformation placed = HostTransform(TSY_ASK(TSComponentInstanceGetTransform, instance, &host), host);
  if (const auto known = memo.find({definition, context}); known != memo.end()) {
    x.PopLayer();
    AddTo(list, hasOwnMaterial, known->second.total, known->second.inherits);
    list.extent.Add(known->second.extent, placed);
    return nullptr;
  }
  contents.owner = placed;
  contents.ownerHasOwnMaterial = hasOwnMaterial;
  contents.definition = definition;
  contents.context = context;
  contents.entities = entities;
  return entities;
}

void CTsyExporter::CCountSteps::Face(TSFaceRef face, Frame& list) {
  if (x.skipHiddenEntities) {
    const CTsyElementState element = x.ReadFaceElement(face);
    list.faces.Note(element);
    if (!x.IsShown(element.hidden, element.layer)) return;
  }
  list.total = AddSaturated(list.total, 2);
  ++list.shownFaces;
  // The outer loop holds the face: its corners bound it.
  TSLoopRef loop = nullptr;
  if (TSY_ASK(TSFaceGetOuterLoop, face, &loop) == TS_OK && loop != nullptr &&
      FetchHostList(vertices, std::bind_front(TSY_QUERY(TSLoopGetNumVertices), loop),
                    std::bind_front(TSY_QUERY(TSLoopGetVertices), loop))) {
    AddPoints(vertices, list.extent);
  }
  // One face that inherits says it for the list; the question asks nothing
  // the walk depends on.
  if (!list.inherits && x.FaceInheritsMaterial(face)) list.inherits = true;
}

void CTsyExporter::CCountSteps::Image(TSImageRef image, Frame& list) {
  TSDrawingElementRef element = nullptr;
  TSY_ASK(TSImageToDrawingElement, image, &element);
  if (x.skipHiddenEntities && !x.IsShown(element)) return;
  list.total = AddSaturated(list.total, 2);
}

void CTsyExporter::CCountSteps::Edge(TSEdgeRef edge, Frame& list) {
  if (!x.IsEdgeKindExported(edge)) return;
  list.edgeOfDrawnKind = true;
  if (x.skipHiddenEntities) {
    const CTsyElementState element = x.ReadEdgeElement(edge);
    list.edges.Note(element);
    if (!x.VisibleFlag(element.hidden, element.layer)) return;
  }
  list.total = AddSaturated(list.total, 2);
  TSVertexRef ends[2] = {nullptr, nullptr};
  TSY_ASK(TSEdgeGetStartVertex, edge, &ends[0]);
  TSY_ASK(TSEdgeGetEndVertex, edge, &ends[1]);
  AddPoints(ends, list.extent);
  // Every exported edge goes through the rule: it creates the edge colour
  // materials in the order edges are first met.
  if (x.EdgeInheritsMaterial(edge)) list.inherits = true;
}

void CTsyExporter::CCountSteps::LeaveList(Frame& done, Frame* parent) {
  if (!done.edgeOfDrawnKind && done.entities != nullptr) x.listsWithoutDrawnEdges.insert(done.entities);
  done.faces.Record(done.entities, x.listFaceElements);
  done.edges.Record(done.entities, x.listEdgeElements);
  if (done.shownFaces != 0 && done.entities != nullptr) x.listFaceCounts.emplace(done.entities, done.shownFaces);
  if (parent == nullptr) {
    root = done;
    return;
  }
  if (done.definition != nullptr) {
    memo[{done.definition, done.context}] = Counted{done.total, done.inherits, done.extent};
    if (done.inherits) x.definitionFlags[x.DefinitionKey(done.definition)] |= kContentsInherit;
  }
  x.PopLayer();
  AddTo(*parent, done.ownerHasOwnMaterial, done.total, done.inherits);
  parent->extent.Add(done.extent, done.owner);
}

std::uint64_t CTsyExporter::CountEntities(TSEntitiesRef entities, bool& inherits, ostra::utils::Point3d& low,
                                          ostra::utils::Point3d& high, double& spread) {
  CCountSteps steps(*this);
  listsWithoutDrawnEdges.clear();
  listFaceElements.clear();
  listEdgeElements.clear();
  listFaceCounts.clear();
  CCountSteps::Frame root;
  root.entities = entities;
  TraverseEntities(entities, std::move(root), exportEdges, steps);
  inherits = steps.root.inherits;
  low = steps.root.extent.low;
  high = steps.root.extent.high;
  spread = steps.root.extent.spread;
  return steps.root.total;
}
