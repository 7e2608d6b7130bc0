// In-memory model behind the TS* calls: flat arrays of plain structs that
// refer to each other by index. A model is built once by the loader and is
// not resized afterwards, so indices (and the references made from them)
// stay valid for the model's life.
//
// Indices are 32-bit; kNone marks "none". Loop corners and loop edges are
// stored in shared arrays, each loop's run ending where the next one's
// begins. What few faces and edges have lies in side arrays that reach only
// as far as the last one that has it; what few callers ask for is derived
// when first asked for.
#pragma once

#include "TessaryAPI.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessary {

using Index = std::uint32_t;
inline constexpr Index kNone = 0xFFFFFFFFu;
// High bit of a loop-edge or edge-use entry: the loop runs through the edge
// from its end to its start.
inline constexpr Index kReversedBit = 0x80000000u;
inline constexpr Index kIndexMask = 0x7FFFFFFFu;

// Memory the model's large arrays are allocated from in place of the heap
// while one is set (SetArraySpace): a process that builds a model to hand
// it over to another allocates them in memory both can map.
class ArraySpace {
 public:
  // Throws std::bad_alloc when it cannot.
  virtual void* Allocate(std::size_t bytes) = 0;
  // False when `p` is not its own.
  virtual bool Release(void* p, std::size_t bytes) = 0;

 protected:
  ~ArraySpace() = default;
};
// The space set for the process (null: the heap). Set it before the arrays
// it is to hold are made, and only on a thread of a process that makes
// nothing else at the same time.
ArraySpace* CurrentArraySpace();
void SetArraySpace(ArraySpace* space);

// Storage for the model's large arrays: the heap (or the array space set),
// or memory the array adopts in place, already filled (a model handed over
// by another process and mapped from its memory file). Adopted storage
// stays alive through `keeper` while any array refers to it and is never
// given back; a copy of an adopted array is made on the heap.
template <class T>
class ArrayAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  // What an adopted item is "constructed" from: nothing, it keeps its value.
  struct InPlace {};
  // A count of InPlace values, as a range an array is built from.
  struct InPlaceItems {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = InPlace;
    using difference_type = std::ptrdiff_t;
    using pointer = const InPlace*;
    using reference = InPlace;
    std::size_t at;
    InPlace operator*() const { return {}; }
    InPlaceItems& operator++() { return ++at, *this; }
    difference_type operator-(const InPlaceItems& other) const {
      return static_cast<difference_type>(at - other.at);
    }
    bool operator==(const InPlaceItems& other) const { return at == other.at; }
  };

  ArrayAllocator() = default;
  template <class U>
  ArrayAllocator(const ArrayAllocator<U>&) {}  // a rebound copy only uses the heap

  // An allocator whose first allocation of `count` items is `items`.
  ArrayAllocator(T* items, std::size_t count, std::shared_ptr<const void> keeper)
      : adopted_(items), count_(count), keeper_(std::move(keeper)) {}

  T* allocate(std::size_t n) {
    if (adopted_ != nullptr && !handedOut_ && n == count_) {
      handedOut_ = true;
      return adopted_;
    }
    if (ArraySpace* space = CurrentArraySpace()) return static_cast<T*>(space->Allocate(n * sizeof(T)));
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) {
    if (Adopted(p)) return;
    if (ArraySpace* space = CurrentArraySpace(); space && space->Release(p, n * sizeof(T))) return;
    ::operator delete(p);
  }
  void construct(T*, InPlace) {}
  ArrayAllocator select_on_container_copy_construction() const { return {}; }

  friend bool operator==(const ArrayAllocator& a, const ArrayAllocator& b) { return a.adopted_ == b.adopted_; }

 private:
  bool Adopted(const T* p) const { return adopted_ != nullptr && p >= adopted_ && p < adopted_ + count_; }

  T* adopted_ = nullptr;
  std::size_t count_ = 0;
  bool handedOut_ = false;
  std::shared_ptr<const void> keeper_;
};

template <class T>
using ModelArray = std::vector<T, ArrayAllocator<T>>;

// Makes `array` the `count` items at `items` (suitably aligned, already
// holding their values) without copying them; `keeper` holds the memory.
template <class T>
void AdoptArray(ModelArray<T>& array, T* items, std::size_t count, std::shared_ptr<const void> keeper) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  using Items = typename ArrayAllocator<T>::InPlaceItems;
  array = ModelArray<T>(Items{0}, Items{count}, ArrayAllocator<T>(items, count, std::move(keeper)));
}

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// Column-major 4x4 matrix, translation in m[12..14].
struct Transform {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

enum class ValueType : std::uint8_t { Empty, Bool, Int32, Double, Color, String };

// A typed value: rendering options, attribute values.
struct Value {
  ValueType type = ValueType::Empty;
  bool b = false;
  std::int32_t i = 0;
  double d = 0;
  TSColor color{0, 0, 0, 255};
  std::string s;
};

struct Texture {
  std::string file;       // as written in the model, possibly a full path
  double width = 0;       // model units covered by one repeat of the image
  double height = 0;
};

struct Material {
  std::string name;
  TSMaterialType type = TSMaterialType_Colored;
  TSColor color{255, 255, 255, 255};
  double opacity = 1.0;
  bool useOpacity = false;
  Index texture = kNone;  // into Model::textures; set for the textured types
  bool released = false;  // only for materials made by TSMaterialCreate
};

struct Layer {
  std::string name;
  bool visible = true;
  Index material = kNone;
};

struct Attribute {
  std::string key;
  Value value;
};

struct Dictionary {
  std::string name;
  Index firstAttribute = 0;  // into Model::attributes
  Index attributeCount = 0;
};

struct Group {
  std::string name;
  Transform transform;
  Index entities = kNone;  // into Model::lists
  Index layer = 0;
  Index material = kNone;
  Index firstDictionary = 0;  // into Model::dictionaries
  Index dictionaryCount = 0;
  bool hidden = false;
};

struct Instance {
  std::string name;
  Transform transform;
  Index definition = kNone;  // into Model::definitions
  Index layer = 0;
  Index material = kNone;
  Index firstDictionary = 0;
  Index dictionaryCount = 0;
  bool hidden = false;
};

struct Definition {
  std::string name;
  Index entities = kNone;
};

struct Image {
  std::string file;
  Transform transform;
  double width = 0;
  double height = 0;
  Index layer = 0;
  bool hidden = false;
};

// A face's loops are contiguous (outer loop first), and so are their
// corners: the face's corners run from LoopAt(firstLoop).first for
// CornerCount(face) entries of loopVertices / loopEdges.
struct Face {
  Index firstLoop = 0;  // its loops run to the next face's first
  Index frontMaterial = kNone;
  Index backMaterial = kNone;
};

// What not every face has: a layer other than the first, texture
// coordinates of its own, being hidden.
struct FaceLook {
  Index layer = 0;
  Index frontUVQ = kNone;  // first of CornerCount entries of Model::uvqs (or flatUVs)
  Index backUVQ = kNone;
  bool hidden = false;
  bool flatUV = false;  // frontUVQ and backUVQ are into Model::flatUVs
};

// Texture coordinates as a file gives them: single precision, q being 1.
struct FlatUV {
  float u = 0, v = 0;
};

// A loop's corners, as Model::LoopAt gives them.
struct Loop {
  Index first = 0;  // into loopVertices and loopEdges
  Index count = 0;
};

enum EdgeFlags : std::uint8_t {
  kEdgeSoft = 1,
  kEdgeSmooth = 2,
  kEdgeHidden = 4,
  kEdgeHasColor = 8,
};

// Edge::uses at or beyond this: the loops through the edge are counted from
// its uses (Model::EdgeUses).
inline constexpr std::uint8_t kManyUses = 0xFF;

struct Edge {
  Index start = 0;  // into Model::vertices
  Index end = 0;
  std::uint8_t flags = 0;
  std::uint8_t uses = 0;  // loops through the edge, up to kManyUses
};

// What few edges have: a layer other than the first, a colour of their own
// (kEdgeHasColor).
struct EdgeLook {
  Index layer = 0;
  TSColor color{0, 0, 0, 255};
};

// One entity list (the model's, a group's or a definition's). Its items are
// contiguous in the model's arrays. Its edges are those bounding its faces
// (in order of first use) followed by looseEdgeCount loose edges.
struct EntityList {
  Index firstGroup = 0, groupCount = 0;
  Index firstInstance = 0, instanceCount = 0;
  Index firstFace = 0, faceCount = 0;
  Index firstImage = 0, imageCount = 0;
  Index firstEdge = 0, edgeCount = 0, looseEdgeCount = 0;
  Index firstVertex = 0, vertexCount = 0;
};

struct Camera {
  Vec3 eye{0, -600, 300};
  Vec3 target{0, 0, 0};
  Vec3 up{0, 0, 1};
  bool perspective = true;
  double fov = 35.0;     // vertical, degrees
  double height = 100.0;  // orthographic view height, model units
};

struct Scene {
  std::string name;
  bool useCamera = true;
  Camera camera;
};

struct RenderingOptions {
  bool displayColorByLayer = false;
  std::int32_t edgeDisplayMode = 1;
  std::int32_t edgeColorMode = 1;
  TSColor faceFrontColor{255, 255, 255, 255};
  TSColor faceBackColor{164, 178, 187, 255};
  TSColor foregroundColor{0, 0, 0, 255};
};

// Data derived from a finished model the first time a caller asks for it,
// once, whichever thread asks first: a model may be read from several
// threads at once. A copy starts without it and derives its own.
template <class T>
class Derived {
 public:
  Derived() = default;
  Derived(const Derived&) {}
  Derived& operator=(const Derived&) {
    value_.reset();
    ready_.store(nullptr, std::memory_order_relaxed);
    return *this;
  }
  // The data, made by make() if it is not there yet. What make() throws
  // leaves it unmade.
  template <class Make>
  const T& Get(Make make) const {
    if (const T* ready = ready_.load(std::memory_order_acquire)) return *ready;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!value_) {
      value_ = std::make_unique<T>(make());
      ready_.store(value_.get(), std::memory_order_release);
    }
    return *value_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::unique_ptr<T> value_;
  mutable std::atomic<const T*> ready_{nullptr};
};

// Items of several owners in one array: owner i's run from start[i] to
// start[i + 1].
struct Runs {
  std::vector<Index> start;
  std::vector<Index> items;
  std::span<const Index> Of(Index owner) const {
    return {items.data() + start[owner], items.data() + start[owner + 1]};
  }
};

// Tells models apart for the per-thread memo of the last loop normal: every
// model, and every copy of one, gets a number of its own that no other model
// of the process has had, on whichever thread it is made.
class ModelSerial {
 public:
  ModelSerial() : value_(Next()) {}
  ModelSerial(const ModelSerial&) : value_(Next()) {}
  ModelSerial& operator=(const ModelSerial&) {
    value_ = Next();
    return *this;
  }
  std::uint64_t Value() const { return value_; }

 private:
  static std::uint64_t Next();
  std::uint64_t value_;
};

struct Model {
  std::uint32_t slot = kNone;  // registry slot while references to it exist
  ModelSerial serial;
  // Folder of the model file (with a trailing separator; empty for a model
  // read from text): relative texture and image files are found there.
  std::string folder;
  // Files made for the model while it was read (texture images taken out of
  // an imported file); their holder removes them when the model goes.
  std::shared_ptr<void> ownedFiles;
  TSModelUnits units = TSModelUnits_Inches;
  RenderingOptions rendering;
  Camera camera;
  std::vector<Scene> scenes;

  std::vector<Texture> textures;
  std::vector<Material> materials;
  std::vector<Layer> layers;  // layers[0] is "Layer0"
  std::vector<Definition> definitions;

  ModelArray<EntityList> lists;  // lists[root] is the model's own
  Index root = 0;
  std::vector<Group> groups;
  std::vector<Instance> instances;
  std::vector<Image> images;
  std::vector<Dictionary> dictionaries;
  std::vector<Attribute> attributes;

  ModelArray<Vec3> vertices;
  ModelArray<Face> faces;
  // The looks of the faces from the first on; the faces beyond its end
  // have the default look.
  ModelArray<FaceLook> faceLooks;
  // The first corner of each loop; a loop's corners run to the next loop's
  // first (the last loop's to the end of the corners).
  ModelArray<Index> loopStarts;
  ModelArray<Index> loopVertices;  // vertex per loop corner
  ModelArray<Index> loopEdges;     // edge leaving each corner | kReversedBit
  ModelArray<TSUVQ> uvqs;          // per-corner texture coordinates
  ModelArray<FlatUV> flatUVs;      // the same, for faces whose look says so
  ModelArray<Edge> edges;
  // The looks of the edges from the first on; the edges beyond its end
  // have the default look.
  ModelArray<EdgeLook> edgeLooks;

  // Number of corners of all the face's loops.
  Index CornerCount(Index face) const;
  // Number of the face's loops, the outer one among them.
  Index LoopCount(Index face) const {
    const Index end = face + 1 < faces.size() ? faces[face + 1].firstLoop : static_cast<Index>(loopStarts.size());
    return end - faces[face].firstLoop;
  }
  // First corner of the face (of its outer loop).
  Index FirstCorner(Index face) const { return loopStarts[faces[face].firstLoop]; }
  Loop LoopAt(Index loop) const {
    const Index first = loopStarts[loop];
    const Index end =
        loop + 1 < loopStarts.size() ? loopStarts[loop + 1] : static_cast<Index>(loopVertices.size());
    return {first, end - first};
  }
  // The face whose loop it is.
  Index FaceOfLoop(Index loop) const;
  // Unit normal of the face's outer loop by Newell's method; zero when the
  // loop is degenerate.
  Vec3 FaceNormal(Index face) const;
  // Unit normal of one loop by Newell's method (a hole runs against its
  // face's normal); zero when the loop is degenerate. The last normal asked
  // for on a thread is remembered: the calls for one face (its UV mapping,
  // its convexity, its normal) ask for the same loop one after another.
  // The memo relies on the geometry arrays not changing once the model is
  // finished.
  Vec3 LoopNormal(Index loop) const;
  // No corner turns against the loop's own normal; collinear corners are
  // fine. A convex hole is convex, whichever way it runs.
  bool LoopIsConvex(Index loop) const;
  Vec3 CornerPosition(Index corner) const { return vertices[loopVertices[corner]]; }

  // Number of loops through the edge (a loop that runs it twice counts
  // twice).
  Index EdgeUseCount(Index edge) const {
    const std::uint8_t uses = edges[edge].uses;
    return uses < kManyUses ? uses : static_cast<Index>(EdgeUses(edge).size());
  }
  // The loops through the edge in loop order, each loop | kReversedBit when
  // it runs the edge from its end to its start.
  std::span<const Index> EdgeUses(Index edge) const;
  // False when the loop does not run along the edge; else `reversed` tells
  // whether the loop's first side along it runs from the edge's end to its
  // start. Takes the same time however long the loop: a loop of a few sides
  // is read through, a longer one found among the edge's uses.
  bool LoopRunsEdge(Index loop, Index edge, bool& reversed) const {
    constexpr Index kReadThrough = 16;
    const Loop l = LoopAt(loop);
    if (l.count > kReadThrough) return UsesRunEdge(loop, edge, reversed);
    const Index* side = loopEdges.data() + l.first;
    for (Index k = 0; k < l.count; ++k) {
      if ((side[k] & kIndexMask) != edge) continue;
      reversed = (side[k] & kReversedBit) != 0;
      return true;
    }
    return false;
  }
  // The edges that end at the vertex, in edge order.
  std::span<const Index> VertexEdges(Index vertex) const;
  const EdgeLook& EdgeLookOf(Index edge) const {
    static const EdgeLook kPlain;
    return edge < edgeLooks.size() ? edgeLooks[edge] : kPlain;
  }
  const FaceLook& FaceLookOf(Index face) const {
    static const FaceLook kPlain;
    return face < faceLooks.size() ? faceLooks[face] : kPlain;
  }
  // The face's look, to be changed (the looks grow to hold it).
  FaceLook& FaceLookToSet(Index face) {
    if (faceLooks.size() <= face) faceLooks.resize(std::size_t(face) + 1);
    return faceLooks[face];
  }

  // Memory held by the arrays, in bytes (capacity, strings not counted).
  std::size_t ArrayBytes() const;

  // LoopRunsEdge as the edge's uses tell it.
  bool UsesRunEdge(Index loop, Index edge, bool& reversed) const;

  // Asked for by few callers, so made on first use: the loops through each
  // edge, the edges at each vertex.
  Derived<Runs> edgeUseRuns;
  Derived<Runs> vertexEdgeRuns;
};

}  // namespace tessary
