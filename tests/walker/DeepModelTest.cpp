// A model nested far deeper than the host stand-in's files allow: the walker
// must get through it without running out of stack.
//
// The host calls the walker makes for groups are wrapped at link time (see
// CMakeLists.txt): while a deep model is switched on, the model's entity list
// and everything below it are answered here, as a chain of groups, each
// holding the next; every other call goes to the host library.
#include <cstdint>

#include "tests/walker/WalkerFixture.h"

namespace {

constexpr std::size_t kDeepLevels = 100000;

// Fake references are addresses inside this arena: lists at [0, levels],
// groups after them. Nothing ever reads through them.
unsigned char arena[2 * kDeepLevels + 2];
bool deepModel = false;
// Makes the model's entity list unreadable.
bool noEntities = false;

bool IsFake(const void* ref) {
  const auto* p = static_cast<const unsigned char*>(ref);
  return deepModel && p >= arena && p < arena + sizeof arena;
}
std::size_t Index(const void* ref) { return static_cast<std::size_t>(static_cast<const unsigned char*>(ref) - arena); }
TSEntitiesRef List(std::size_t level) { return reinterpret_cast<TSEntitiesRef>(arena + level); }
TSGroupRef Group(std::size_t level) { return reinterpret_cast<TSGroupRef>(arena + kDeepLevels + 1 + level); }
std::size_t GroupLevel(const void* ref) { return Index(ref) - (kDeepLevels + 1); }

}  // namespace

extern "C" {
TSResult __real_TSModelGetEntities(TSModelRef, TSEntitiesRef*);
TSResult __real_TSEntitiesGetNumGroups(TSEntitiesRef, std::size_t*);
TSResult __real_TSEntitiesGetGroups(TSEntitiesRef, std::size_t, TSGroupRef[], std::size_t*);
TSResult __real_TSEntitiesGetNumInstances(TSEntitiesRef, std::size_t*);
TSResult __real_TSEntitiesGetNumFaces(TSEntitiesRef, std::size_t*);
TSResult __real_TSEntitiesGetNumImages(TSEntitiesRef, std::size_t*);
TSResult __real_TSGroupToDrawingElement(TSGroupRef, TSDrawingElementRef*);
TSResult __real_TSGroupToEntity(TSGroupRef, TSEntityRef*);
TSResult __real_TSDrawingElementGetHidden(TSDrawingElementRef, bool*);
TSResult __real_TSDrawingElementGetLayer(TSDrawingElementRef, TSLayerRef*);
TSResult __real_TSDrawingElementGetMaterial(TSDrawingElementRef, TSMaterialRef*);
TSResult __real_TSGroupGetTransform(TSGroupRef, TSTransformation*);
TSResult __real_TSGroupGetName(TSGroupRef, TSStringRef);
TSResult __real_TSGroupGetEntities(TSGroupRef, TSEntitiesRef*);

TSResult __wrap_TSModelGetEntities(TSModelRef model, TSEntitiesRef* entities) {
  if (noEntities) return TS_ERROR_NO_VALUE;
  if (!deepModel) return __real_TSModelGetEntities(model, entities);
  *entities = List(0);
  return TS_OK;
}
TSResult __wrap_TSEntitiesGetNumGroups(TSEntitiesRef list, std::size_t* count) {
  if (!IsFake(list)) return __real_TSEntitiesGetNumGroups(list, count);
  *count = Index(list) < kDeepLevels ? 1 : 0;
  return TS_OK;
}
TSResult __wrap_TSEntitiesGetGroups(TSEntitiesRef list, std::size_t len, TSGroupRef groups[], std::size_t* count) {
  if (!IsFake(list)) return __real_TSEntitiesGetGroups(list, len, groups, count);
  *count = 0;
  if (len > 0 && Index(list) < kDeepLevels) {
    groups[0] = Group(Index(list));
    *count = 1;
  }
  return TS_OK;
}
TSResult __wrap_TSEntitiesGetNumInstances(TSEntitiesRef list, std::size_t* count) {
  if (!IsFake(list)) return __real_TSEntitiesGetNumInstances(list, count);
  *count = 0;
  return TS_OK;
}
TSResult __wrap_TSEntitiesGetNumFaces(TSEntitiesRef list, std::size_t* count) {
  if (!IsFake(list)) return __real_TSEntitiesGetNumFaces(list, count);
  *count = 0;
  return TS_OK;
}
TSResult __wrap_TSEntitiesGetNumImages(TSEntitiesRef list, std::size_t* count) {
  if (!IsFake(list)) return __real_TSEntitiesGetNumImages(list, count);
  *count = 0;
  return TS_OK;
}
TSResult __wrap_TSGroupToDrawingElement(TSGroupRef group, TSDrawingElementRef* element) {
  if (!IsFake(group)) return __real_TSGroupToDrawingElement(group, element);
  *element = reinterpret_cast<TSDrawingElementRef>(group);
  return TS_OK;
}
TSResult __wrap_TSGroupToEntity(TSGroupRef group, TSEntityRef* entity) {
  if (!IsFake(group)) return __real_TSGroupToEntity(group, entity);
  *entity = reinterpret_cast<TSEntityRef>(group);
  return TS_OK;
}
TSResult __wrap_TSDrawingElementGetHidden(TSDrawingElementRef element, bool* hidden) {
  if (!IsFake(element)) return __real_TSDrawingElementGetHidden(element, hidden);
  *hidden = false;
  return TS_OK;
}
TSResult __wrap_TSDrawingElementGetLayer(TSDrawingElementRef element, TSLayerRef* layer) {
  if (!IsFake(element)) return __real_TSDrawingElementGetLayer(element, layer);
  return TS_ERROR_NO_VALUE;
}
TSResult __wrap_TSDrawingElementGetMaterial(TSDrawingElementRef element, TSMaterialRef* material) {
  if (!IsFake(element)) return __real_TSDrawingElementGetMaterial(element, material);
  *material = nullptr;
  return TS_OK;
}
TSResult __wrap_TSGroupGetTransform(TSGroupRef group, TSTransformation* transform) {
  if (!IsFake(group)) return __real_TSGroupGetTransform(group, transform);
  *transform = TSTransformation{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1}};
  return TS_OK;
}
TSResult __wrap_TSGroupGetName(TSGroupRef group, TSStringRef name) {
  if (!IsFake(group)) return __real_TSGroupGetName(group, name);
  return TS_ERROR_NO_VALUE;
}
TSResult __wrap_TSGroupGetEntities(TSGroupRef group, TSEntitiesRef* entities) {
  if (!IsFake(group)) return __real_TSGroupGetEntities(group, entities);
  *entities = List(GroupLevel(group) + 1);
  return TS_OK;
}
}

namespace walker_test {
namespace {

TEST_F(WalkerTest, AHundredThousandNestedGroups) {
  tessary::ModelBuilder b;
  deepModel = true;
  CProgress progress;
  Options o;
  o.writeTransforms = false;
  const bool done = Run(b, o, &progress);
  deepModel = false;
  ASSERT_TRUE(done);

  EXPECT_EQ(stats.groups, kDeepLevels);
  // Every node begun was ended, in the right order, and the stacks are back
  // where they started.
  std::size_t open = 0, deepest = 0, begun = 0;
  for (const std::string& line : file.lines) {
    if (line.rfind("BeginGroup ", 0) == 0) {
      ++begun;
      deepest = std::max(deepest, ++open);
    } else if (line == "EndGroup") {
      ASSERT_GT(open, 0u);
      --open;
    }
  }
  EXPECT_EQ(open, 0u);
  EXPECT_EQ(begun, kDeepLevels + 1);
  EXPECT_EQ(deepest, kDeepLevels + 1);
  EXPECT_EQ(file.lines[2], "BeginGroup Group1 -");
  EXPECT_EQ(file.lines[kDeepLevels + 1], "BeginGroup Group100000 -");
  EXPECT_EQ(file.lines[file.lines.size() - 2], "stacks 0/0/0");
}

TEST_F(WalkerTest, AModelWithoutReadableEntitiesStillCompletes) {
  tessary::ModelBuilder b;
  b.Root().AddGroup("G").entities.AddFace(Square());
  noEntities = true;
  CProgress progress;
  const bool done = Run(b, {}, &progress);
  noEntities = false;
  EXPECT_TRUE(done);
  EXPECT_EQ(file.Text(), "Open inches 1\nstacks 0/0/0\nClose\n");
  EXPECT_TRUE(stats.completed);
  EXPECT_EQ(progress.messages, 0);
}

}  // namespace
}  // namespace walker_test
