#include "DocumentFigures.h"

#include "PlacedTriangle.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/fields/SoMFNode.h>
#include <Inventor/fields/SoSFNode.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/lists/SoFieldList.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/VRMLnodes/SoVRMLImageTexture.h>
#include <Inventor/VRMLnodes/SoVRMLIndexedFaceSet.h>
#include <Inventor/VRMLnodes/SoVRMLIndexedLineSet.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

namespace tessary::check {

void Box::Extend(const double p[3]) {
  for (int i = 0; i < 3; ++i) {
    low[i] = empty ? p[i] : std::min(low[i], p[i]);
    high[i] = empty ? p[i] : std::max(high[i], p[i]);
  }
  empty = false;
}

double Box::Diagonal() const {
  if (empty) return 0;
  double sum = 0;
  for (int i = 0; i < 3; ++i) sum += (high[i] - low[i]) * (high[i] - low[i]);
  return std::sqrt(sum);
}

namespace {

// The read errors Coin reports while one document is read.
std::string readErrors;

void CollectReadError(const SoError* error, void*) {
  std::string message = error->getDebugString().getString();
  // Texture images are fetched by nobody here; the check looks at them itself.
  if (message.find("Could not read texture file") != std::string::npos) return;
  // The first error says what is wrong; those after it, where the reader
  // gave up, follow from it. On one line: "... Occurred at line N".
  if (!readErrors.empty()) return;
  for (char& c : message)
    if (c == '\n' || c == '\t') c = ' ';
  for (std::size_t at; (at = message.find(" in <memory>")) != std::string::npos;) message.erase(at, 12);
  for (std::size_t at; (at = message.find("  ")) != std::string::npos;) message.erase(at, 1);
  std::size_t end = message.size();
  while (end > 0 && message[end - 1] == ' ') --end;
  readErrors = message.substr(0, end);
}

void StartCoin() {
  static const bool started = [] {
    SoDB::init();
    SoVRMLImageTexture::setDelayFetchURL(TRUE);
    SoReadError::setHandlerCallback(CollectReadError, nullptr);
    return true;
  }();
  (void)started;
}

// The whole file, uncompressed when it is gzip-compressed (zlib reads a
// plain file as it is). False, with the reason, when it cannot be read.
bool ReadWhole(const std::string& path, std::string& text, std::string& error) {
  gzFile file = ::gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno != 0 ? errno : ENOENT);
    return false;
  }
  ::gzbuffer(file, 1 << 17);
  text.clear();
  char chunk[1 << 16];
  for (;;) {
    const int n = ::gzread(file, chunk, sizeof chunk);
    if (n < 0) {
      int code = 0;
      const char* what = ::gzerror(file, &code);
      error = code == Z_ERRNO ? std::strerror(errno) : (what != nullptr ? what : "read error");
      ::gzclose(file);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  // A compressed document cut short reads as far as it goes; zlib tells.
  int code = 0;
  const char* what = ::gzerror(file, &code);
  if (code != Z_OK && code != Z_BUF_ERROR) {
    error = what != nullptr ? what : "read error";
    ::gzclose(file);
    return false;
  }
  const int closed = ::gzclose(file);
  if (closed == Z_BUF_ERROR) {
    error = "the compressed document ends early";
    return false;
  }
  return true;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The most decimals of the numbers in the point lists of the document's
// Coordinate nodes (not its TextureCoordinate ones). A number in exponent
// form counts the decimals its exponent gives it.
int PointDecimals(const std::string& text) {
  int most = 0;
  static constexpr std::string_view kNode = "Coordinate";
  for (std::size_t at = text.find(kNode); at != std::string::npos; at = text.find(kNode, at + kNode.size())) {
    if (at > 0 && IsNameChar(text[at - 1])) continue;
    std::size_t i = at + kNode.size();
    if (i < text.size() && IsNameChar(text[i])) continue;
    // "{ point [" with any spacing; anything else (a USE, another field
    // first) is passed over.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size() || text[i] != '{') continue;
    ++i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (text.compare(i, 5, "point") != 0) continue;
    i += 5;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size() || text[i] != '[') continue;
    const std::size_t end = std::min(text.find(']', i), text.size());
    for (; i < end; ++i) {
      if (text[i] != '.') continue;
      int digits = 0;
      std::size_t j = i + 1;
      while (j < end && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
      if (j < end && (text[j] == 'e' || text[j] == 'E')) digits -= std::atoi(text.c_str() + j + 1);
      most = std::max(most, digits);
      i = j;
    }
    at = end;
  }
  return most;
}

// Notes how far the Transforms above a shape scale and move it.
void NoteTransform(DocumentFigures& f, const SbMatrix& model) {
  for (int axis = 0; axis < 3; ++axis) {
    const double x = model[axis][0], y = model[axis][1], z = model[axis][2];
    f.largestScale = std::max(f.largestScale, std::sqrt(x * x + y * y + z * z));
  }
  f.translated = f.translated || model[3][0] != 0 || model[3][1] != 0 || model[3][2] != 0;
}

void AddTriangle(void* data, SoCallbackAction* action, const SoPrimitiveVertex* a, const SoPrimitiveVertex* b,
                 const SoPrimitiveVertex* c) {
  DocumentFigures& f = *static_cast<DocumentFigures*>(data);
  const SbMatrix& model = action->getModelMatrix();
  NoteTransform(f, model);
  SbVec3f p[3];
  const double area = PlaceTriangle(model, a, b, c, p);
  const auto* set = static_cast<const SoVRMLIndexedFaceSet*>(action->getCurPathTail());
  const unsigned sides = set->solid.getValue() ? 1 : 2;
  f.triangleSides += sides;
  f.areaSides += sides * area;
  for (const SbVec3f& q : p) {
    const double corner[3] = {q[0], q[1], q[2]};
    f.box.Extend(corner);
    f.points.push_back({corner[0], corner[1], corner[2]});
  }
}

void AddSegment(void* data, SoCallbackAction* action, const SoPrimitiveVertex* a, const SoPrimitiveVertex* b) {
  DocumentFigures& f = *static_cast<DocumentFigures*>(data);
  SbVec3f p, q;
  NoteTransform(f, action->getModelMatrix());
  action->getModelMatrix().multVecMatrix(a->getPoint(), p);
  action->getModelMatrix().multVecMatrix(b->getPoint(), q);
  const double d[3] = {double(q[0]) - p[0], double(q[1]) - p[1], double(q[2]) - p[2]};
  f.lineLength += std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  ++f.segments;
  const double ends[2][3] = {{p[0], p[1], p[2]}, {q[0], q[1], q[2]}};
  f.box.Extend(ends[0]);
  f.box.Extend(ends[1]);
  f.points.push_back({ends[0][0], ends[0][1], ends[0][2]});
  f.points.push_back({ends[1][0], ends[1][1], ends[1][2]});
}

// The first url of every ImageTexture below `node`, each once, in the order
// met. Textures sit in the fields of Appearance nodes, which paths of Coin's
// search do not run through: the nodes' fields are followed instead.
void CollectTextures(SoNode* node, std::set<const SoNode*>& visited, std::set<std::string>& urls,
                     std::vector<std::string>& textures) {
  if (node == nullptr || !visited.insert(node).second) return;
  if (node->isOfType(SoVRMLImageTexture::getClassTypeId())) {
    const SoMFString& url = static_cast<SoVRMLImageTexture*>(node)->url;
    if (url.getNum() > 0) {
      const std::string first = url[0].getString();
      if (urls.insert(first).second) textures.push_back(first);
    }
    return;
  }
  if (SoChildList* children = node->getChildren(); children != nullptr)
    for (int i = 0; i < children->getLength(); ++i) CollectTextures((*children)[i], visited, urls, textures);
  SoFieldList fields;
  node->getFields(fields);
  for (int i = 0; i < fields.getLength(); ++i) {
    SoField* field = fields[i];
    if (field->isOfType(SoSFNode::getClassTypeId())) {
      CollectTextures(static_cast<SoSFNode*>(field)->getValue(), visited, urls, textures);
    } else if (field->isOfType(SoMFNode::getClassTypeId())) {
      const auto* list = static_cast<SoMFNode*>(field);
      for (int k = 0; k < list->getNum(); ++k) CollectTextures((*list)[k], visited, urls, textures);
    }
  }
}

}  // namespace

bool ReadDocument(const std::string& path, bool measure, DocumentFigures& figures, std::string& error) {
  figures = DocumentFigures{};
  std::string text;
  if (!ReadWhole(path, text, error)) return false;
  StartCoin();
  SoInput input;
  input.setBuffer(text.data(), text.size());
  if (!input.isFileVRML2()) {
    error = "not a VRML 2.0 document";
    return false;
  }
  readErrors.clear();
  SoSeparator* root = SoDB::readAll(&input);
  if (root == nullptr || !readErrors.empty()) {
    error = readErrors.empty() ? "the reader rejects it" : readErrors;
    if (root != nullptr) {
      root->ref();
      root->unref();
    }
    return false;
  }
  root->ref();
  std::set<const SoNode*> visited;
  std::set<std::string> urls;
  CollectTextures(root, visited, urls, figures.textures);
  if (measure) {
    SoCallbackAction action;
    action.addTriangleCallback(SoVRMLIndexedFaceSet::getClassTypeId(), AddTriangle, &figures);
    action.addLineSegmentCallback(SoVRMLIndexedLineSet::getClassTypeId(), AddSegment, &figures);
    action.apply(root);
    figures.decimals = PointDecimals(text);
  }
  root->unref();
  return true;
}

}  // namespace tessary::check
