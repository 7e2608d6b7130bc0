// A model nested far deeper than the host stand-in's files allow: the walker
// must get through it without running out of stack.
//
// The host calls the walker makes for groups are answered here (through the
// host stand-in's test hooks) while a deep model is switched on: the model's
// entity list and everything below it, as a chain of groups, each holding
// the next; every other call is answered by the host library.
#include <cstdint>

#include "TessaryTestHooks.h"
#include "tests/walker/WalkerFixture.h"

namespace {

constexpr std::size_t kDeepLevels = 100000;

// Fake references are addresses inside this arena: lists at [0, levels],
// groups after them. Nothing ever reads through them.
unsigned char arena[2 * kDeepLevels + 2];

bool IsFake(const void* ref) {
  const auto* p = static_cast<const unsigned char*>(ref);
  return p >= arena && p < arena + sizeof arena;
}
std::size_t Index(const void* ref) { return static_cast<std::size_t>(static_cast<const unsigned char*>(ref) - arena); }
TSEntitiesRef List(std::size_t level) { return reinterpret_cast<TSEntitiesRef>(arena + level); }
TSGroupRef Group(std::size_t level) { return reinterpret_cast<TSGroupRef>(arena + kDeepLevels + 1 + level); }
std::size_t GroupLevel(const void* ref) { return Index(ref) - (kDeepLevels + 1); }

TSResult ModelGetEntities(TSModelRef, TSEntitiesRef* entities) {
  *entities = List(0);
  return TS_OK;
}
TSResult EntitiesGetNumGroups(TSEntitiesRef list, std::size_t* count) {
  if (!IsFake(list)) return TS_TEST_CONTINUE;
  *count = Index(list) < kDeepLevels ? 1 : 0;
  return TS_OK;
}
TSResult EntitiesGetGroups(TSEntitiesRef list, std::size_t len, TSGroupRef groups[], std::size_t* count) {
  if (!IsFake(list)) return TS_TEST_CONTINUE;
  *count = 0;
  if (len > 0 && Index(list) < kDeepLevels) {
    groups[0] = Group(Index(list));
    *count = 1;
  }
  return TS_OK;
}
TSResult EntitiesGetNone(TSEntitiesRef list, std::size_t* count) {  // instances, faces, images
  if (!IsFake(list)) return TS_TEST_CONTINUE;
  *count = 0;
  return TS_OK;
}
TSResult GroupToDrawingElement(TSGroupRef group, TSDrawingElementRef* element) {
  if (!IsFake(group)) return TS_TEST_CONTINUE;
  *element = reinterpret_cast<TSDrawingElementRef>(group);
  return TS_OK;
}
TSResult GroupToEntity(TSGroupRef group, TSEntityRef* entity) {
  if (!IsFake(group)) return TS_TEST_CONTINUE;
  *entity = reinterpret_cast<TSEntityRef>(group);
  return TS_OK;
}
TSResult DrawingElementGetHidden(TSDrawingElementRef element, bool* hidden) {
  if (!IsFake(element)) return TS_TEST_CONTINUE;
  *hidden = false;
  return TS_OK;
}
TSResult DrawingElementGetLayer(TSDrawingElementRef element, TSLayerRef*) {
  return IsFake(element) ? TS_ERROR_NO_VALUE : TS_TEST_CONTINUE;
}
TSResult DrawingElementGetMaterial(TSDrawingElementRef element, TSMaterialRef* material) {
  if (!IsFake(element)) return TS_TEST_CONTINUE;
  *material = nullptr;
  return TS_OK;
}
TSResult GroupGetTransform(TSGroupRef group, TSTransformation* transform) {
  if (!IsFake(group)) return TS_TEST_CONTINUE;
  *transform = TSTransformation{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1}};
  return TS_OK;
}
TSResult GroupGetName(TSGroupRef group, TSStringRef) { return IsFake(group) ? TS_ERROR_NO_VALUE : TS_TEST_CONTINUE; }
TSResult GroupGetEntities(TSGroupRef group, TSEntitiesRef* entities) {
  if (!IsFake(group)) return TS_TEST_CONTINUE;
  *entities = List(GroupLevel(group) + 1);
  return TS_OK;
}

template <class Fn>
void Answer(const char* name, Fn* fn) {
  TSTestAnswerCall(name, reinterpret_cast<void (*)(void)>(fn));
}

// Answers the calls above while it lives.
class DeepModel {
public:
  DeepModel() {
    Answer("TSModelGetEntities", &ModelGetEntities);
    Answer("TSEntitiesGetNumGroups", &EntitiesGetNumGroups);
    Answer("TSEntitiesGetGroups", &EntitiesGetGroups);
    Answer("TSEntitiesGetNumInstances", &EntitiesGetNone);
    Answer("TSEntitiesGetNumFaces", &EntitiesGetNone);
    Answer("TSEntitiesGetNumImages", &EntitiesGetNone);
    Answer("TSGroupToDrawingElement", &GroupToDrawingElement);
    Answer("TSGroupToEntity", &GroupToEntity);
    Answer("TSDrawingElementGetHidden", &DrawingElementGetHidden);
    Answer("TSDrawingElementGetLayer", &DrawingElementGetLayer);
    Answer("TSDrawingElementGetMaterial", &DrawingElementGetMaterial);
    Answer("TSGroupGetTransform", &GroupGetTransform);
    Answer("TSGroupGetName", &GroupGetName);
    Answer("TSGroupGetEntities", &GroupGetEntities);
  }
  ~DeepModel() { TSTestFailCall(nullptr, 0); }
};

}  // namespace

namespace walker_test {
namespace {

TEST_F(WalkerTest, AHundredThousandNestedGroups) {
  tessary::ModelBuilder b;
  CProgress progress;
  Options o;
  o.writeTransforms = false;
  bool done = false;
  {
    DeepModel deep;
    done = Run(b, o, &progress);
  }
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
  TSTestFailCall("TSModelGetEntities", 0);
  CProgress progress;
  const bool done = Run(b, {}, &progress);
  TSTestFailCall(nullptr, 0);
  EXPECT_TRUE(done);
  EXPECT_EQ(file.Text(), "Open inches 1\nstacks 0/0/0\nClose\n");
  EXPECT_TRUE(stats.completed);
  EXPECT_EQ(progress.messages, 0);
}

}  // namespace
}  // namespace walker_test
