// vrmlcheck FILE...
//
// Reads each file with Coin's VRML 2.0 reader. A file that is not VRML 2.0,
// that the reader rejects, or on which it reports any read error, makes the
// program print "FILE: error: ..." to standard error and exit with 1 once all
// files are checked. For a file that reads cleanly it prints one line:
//   FILE: Shape=N IndexedFaceSet=N IndexedLineSet=N Viewpoint=N
// where each N counts distinct nodes (a node reused with USE counts once).
// Usage errors exit with 2. Texture images named in the files need not exist.

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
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

#include <cstdio>
#include <set>
#include <string>

namespace {

std::string readErrors;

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
  std::printf("%s: Shape=%zu IndexedFaceSet=%zu IndexedLineSet=%zu Viewpoint=%zu\n", path,
              CountNodes(root, SoVRMLShape::getClassTypeId()),
              CountNodes(root, SoVRMLIndexedFaceSet::getClassTypeId()),
              CountNodes(root, SoVRMLIndexedLineSet::getClassTypeId()),
              CountNodes(root, SoVRMLViewpoint::getClassTypeId()));
  root->unref();
  return true;
}

}  // namespace

// Coin keeps a few objects for the life of the process; under the leak
// checker of sanitizer builds they are not ours to report.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libCoin.so\n"; }

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vrmlcheck FILE...\n");
    return 2;
  }
  SoDB::init();
  SoVRMLImageTexture::setDelayFetchURL(TRUE);
  SoReadError::setHandlerCallback(CollectReadError, nullptr);
  bool ok = true;
  for (int i = 1; i < argc; ++i) ok = CheckFile(argv[i]) && ok;
  std::fflush(stdout);
  return ok ? 0 : 1;
}
