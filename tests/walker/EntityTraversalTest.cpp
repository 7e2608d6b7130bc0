// TraverseEntities: the order of its steps, the edges on request, entities
// whose step opens no list, and a stop half-way that still leaves every list
// it entered. (Depth is DeepModelTest's, through the walk.)
#include <functional>

#include "tests/walker/WalkerFixture.h"
#include "walker/EntityTraversal.h"

namespace walker_test {
namespace {

// Writes a letter per step: G and I for groups and instances, "(" when one
// opens its contents, f, i and e for faces, images and edges, ")" when a list
// is left and "." for the root. Frames hold the list's depth.
struct CRecordingSteps {
  using Frame = int;

  bool enterInstances = true;
  int stopAt = 0;  // Stopped answers true from this call on; 0: never
  TSEntitiesRef edgesSkipped = nullptr;  // the list whose edges are not visited
  int calls = 0;
  std::string text;

  bool Stopped() { return stopAt != 0 && ++calls >= stopAt; }
  TSEntitiesRef EnterGroup(TSGroupRef group, Frame& list, Frame& contents) {
    text += 'G';
    TSEntitiesRef entities = nullptr;
    if (TSGroupGetEntities(group, &entities) != TS_OK) return nullptr;
    return Open(entities, list, contents);
  }
  TSEntitiesRef EnterInstance(TSComponentInstanceRef instance, Frame& list, Frame& contents) {
    text += 'I';
    TSComponentDefinitionRef definition = nullptr;
    TSEntitiesRef entities = nullptr;
    if (!enterInstances || TSComponentInstanceGetDefinition(instance, &definition) != TS_OK ||
        TSComponentDefinitionGetEntities(definition, &entities) != TS_OK) {
      return nullptr;
    }
    return Open(entities, list, contents);
  }
  void Face(TSFaceRef, Frame&) { text += 'f'; }
  void Image(TSImageRef, Frame&) { text += 'i'; }
  void Edge(TSEdgeRef, Frame&) { text += 'e'; }
  bool VisitsEdgesOf(TSEntitiesRef entities) const { return entities != edgesSkipped; }
  void LeaveList(Frame& list, Frame* parent) {
    EXPECT_EQ(list, parent == nullptr ? 0 : *parent + 1);
    text += parent == nullptr ? '.' : ')';
  }

  TSEntitiesRef Open(TSEntitiesRef entities, Frame list, Frame& contents) {
    text += '(';
    contents = list + 1;
    return entities;
  }
};

TEST_F(WalkerTest, TraversalStepsInWalkingOrder) {
  // The root lists a face, an image and a loose edge after a group and an
  // instance (added last, walked first); each of those holds a square.
  tessary::ModelBuilder b;
  b.Root().AddFace(Square(10, 0));
  b.Root().AddImage("plan.png", 2, 1);
  b.Root().AddEdge({20, 0, 0}, {21, 0, 0});
  b.AddDefinition("D").entities.AddFace(Square(5, 0));
  b.Root().AddInstance("D");
  b.Root().AddGroup("A").entities.AddFace(Square());
  const std::string path = Save(b);

  struct Case {
    const char* name;
    bool withEdges;
    bool enterInstances;
    int stopAt;
    const char* expected;
    bool rootEdgesSkipped = false;
  };
  const Case cases[] = {
      // A list's edges include those bounding its faces.
      {"with edges", true, true, 0, "G(feeee)I(feeee)fieeeee."},
      {"without edges", false, true, 0, "G(f)I(f)fi."},
      {"an instance that opens nothing", false, false, 0, "G(f)Ifi."},
      // Asked before the root's groups, before A, then before A's groups.
      {"stopped entering a group", true, true, 3, "G()."},
      // ... A's instances, A's faces, A's face, A's images.
      {"stopped after a face", true, true, 7, "G(f)."},
      // Only the root's own edges go: the group's and the instance's stay.
      {"the root's edges not visited", true, true, 0, "G(feeee)I(feeee)fi.", true},
  };
  TSInitialize();
  TSModelRef model = nullptr;
  ASSERT_EQ(TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr), TS_OK);
  TSEntitiesRef root = nullptr;
  ASSERT_EQ(TSModelGetEntities(model, &root), TS_OK);
  for (const Case& c : cases) {
    CRecordingSteps steps;
    steps.enterInstances = c.enterInstances;
    steps.stopAt = c.stopAt;
    if (c.rootEdgesSkipped) steps.edgesSkipped = root;
    TraverseEntities(root, 0, c.withEdges, steps);
    EXPECT_EQ(steps.text, c.expected) << c.name;
  }
  TSModelRelease(&model);
  TSTerminate();
}

}  // namespace
}  // namespace walker_test
