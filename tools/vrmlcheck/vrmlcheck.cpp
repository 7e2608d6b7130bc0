// vrmlcheck [--measure] FILE...
//
// Reads each file with Coin's VRML 2.0 reader. A file that is not VRML 2.0,
// that the reader rejects, or on which it reports any read error, makes the
// program print "FILE: error: ..." to standard error and exit with 1 once all
// files are checked. For a file that reads cleanly it prints one line:
//   FILE: Shape=N IndexedFaceSet=N IndexedLineSet=N Viewpoint=N
// where each N counts distinct nodes (a node reused with USE counts once).
// With --measure first, the line goes on with what the scene shows:
//   area=A bbox=X0,Y0,Z0,X1,Y1,Z1 lines=L
// A is the area of the faces' triangles in world space, each side counted
// (a set with solid FALSE is seen from both sides and counts twice), the box
// bounds their corners and L is the length of every line segment.
// Usage errors exit with 2. Texture images named in the files need not exist.

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/lists/SoPathList.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/VRMLnodes/SoVRMLImageTexture.h>
#include <Inventor/VRMLnodes/SoVRMLIndexedFaceSet.h>
#include <Inventor/VRMLnodes/SoVRMLIndexedLineSet.h>
#include <Inventor/VRMLnodes/SoVRMLShape.h>
#include <Inventor/VRMLnodes/SoVRMLViewpoint.h>
#include <Inventor/SoPath.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "tessary/check/PlacedTriangle.h"

namespace {

std::string readErrors;
bool measure = false;

// What the callbacks below add up while a scene is traversed.
struct Measures {
  double area = 0;
  double lines = 0;
  SbBox3f box;
};

void AddTriangle(void* data, SoCallbackAction* action, const SoPrimitiveVertex* a,
                                       const SoPrimitiveVertex* b, const SoPrimitiveVertex* c) {
  auto& m = *static_cast<Measures*>(data);
  const SbMatrix& model = action->getModelMatrix();
  SbVec3f p[3];
  const double area = tessary::check::PlaceTriangle(model, a, b, c, p);
  const auto* set = static_cast<const SoVRMLIndexedFaceSet*>(action->getCurPathTail());
  const double sides = set->solid.getValue() ? 1.0 : 2.0;
  m.area += sides * area;
  for (const SbVec3f& q : p) m.box.extendBy(q);
}

void AddSegment(void* data, SoCallbackAction* action, const SoPrimitiveVertex* a,
                                      const SoPrimitiveVertex* b) {
  auto& m = *static_cast<Measures*>(data);
  SbVec3f p, q;
  action->getModelMatrix().multVecMatrix(a->getPoint(), p);
  action->getModelMatrix().multVecMatrix(b->getPoint(), q);
  m.lines += (q - p).length();
}

Measures Measure(SoNode* root) {
  Measures m;
  SoCallbackAction action;
  action.addTriangleCallback(SoVRMLIndexedFaceSet::getClassTypeId(), AddTriangle, &m);
  action.addLineSegmentCallback(SoVRMLIndexedLineSet::getClassTypeId(), AddSegment, &m);
  action.apply(root);
  return m;
}

void CollectReadError(const SoError* error, void*) {
  const std::string message = error->getDebugString().getString();
  // A texture image missing beside the file is no fault of the file's text.
  if (message.find("Could not read texture file") != std::string::npos) return;
  if (!readErrors.empty()) readErrors += "; ";
  readErrors += message;
}

// Distinct nodes of `type` below `root`, inside unshown Switch choices too.
std::size_t CountNodes(SoNode* root, SoType type) {
  SoSearchAction search;
  search.setType(type);
  search.setInterest(SoSearchAction::ALL);
  search.setSearchingAll(TRUE);
  search.apply(root);
  const SoPathList& paths = search.getPaths();
  std::set<const SoNode*> nodes;
  for (int i = 0; i < paths.getLength(); ++i) nodes.insert(paths[i]->getTail());
  return nodes.size();
}

// Returns true when `path` reads cleanly; prints the result line.
bool CheckFile(const char* path) {
  SoInput input;
  if (!input.openFile(path, TRUE)) {
    std::fprintf(stderr, "%s: error: cannot open\n", path);
    return false;
  }
  if (!input.isFileVRML2()) {
    std::fprintf(stderr, "%s: error: not a VRML 2.0 file\n", path);
    return false;
  }
  readErrors.clear();
  SoSeparator* root = SoDB::readAll(&input);
  if (root == nullptr || !readErrors.empty()) {
    std::fprintf(stderr, "%s: error: %s\n", path, readErrors.empty() ? "rejected by the reader" : readErrors.c_str());
    if (root != nullptr) root->unref();
    return false;
  }
  root->ref();
  std::printf("%s: Shape=%zu IndexedFaceSet=%zu IndexedLineSet=%zu Viewpoint=%zu", path,
              CountNodes(root, SoVRMLShape::getClassTypeId()),
              CountNodes(root, SoVRMLIndexedFaceSet::getClassTypeId()),
              CountNodes(root, SoVRMLIndexedLineSet::getClassTypeId()),
              CountNodes(root, SoVRMLViewpoint::getClassTypeId()));
  if (measure) {
    const Measures m = Measure(root);
    float x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    if (!m.box.isEmpty()) m.box.getBounds(x0, y0, z0, x1, y1, z1);
    std::printf(" area=%.9g bbox=%.9g,%.9g,%.9g,%.9g,%.9g,%.9g lines=%.9g", m.area, x0, y0, z0, x1, y1, z1,
                m.lines);
  }
  std::printf("\n");
  root->unref();
  return true;
}

}  // namespace

// Coin keeps a few objects for the life of the process; under the leak
// checker of sanitizer builds they are not ours to report.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libCoin.so\n"; }

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--measure") == 0) {
    measure = true;
    first = 2;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: vrmlcheck [--measure] FILE...\n");
    return 2;
  }
  SoDB::init();
  SoVRMLImageTexture::setDelayFetchURL(TRUE);
  SoReadError::setHandlerCallback(CollectReadError, nullptr);
  bool ok = true;
  for (int i = first; i < argc; ++i) ok = CheckFile(argv[i]) && ok;
  std::fflush(stdout);
  return ok ? 0 : 1;
}
