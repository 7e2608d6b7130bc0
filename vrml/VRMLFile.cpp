#include "vrml/VRMLFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "support/MixBits.h"
#include "support/TsyStats.h"
#include "vrml/ModelDecimals.h"
#include "vrml/NumberFormat.h"
#include "vrml/VRMLFormat.h"

namespace {

using ostra::utils::Vector3d;

constexpr double kDegreesToRadians = 0.0174532925199433;
constexpr double kDegreesPerRadian = 57.29577951308232;
// VRML's own default field of view, 0.785398 radians.
constexpr double kDefaultFieldOfView = 45.0;

// z-up to y-up: (x, y, z) becomes (x, z, -y); a zero y stays a plain 0.
Vector3d ToYUp(const Vector3d& v) { return {v.x, v.z, 0.0 - v.y}; }

// The compact form's decimals for unit normals and for texture coordinates,
// whose size is that of the unit square: half a step of 10^-6 turns a normal
// by at most 0.5e-6 * sqrt(3) radians and moves a texture coordinate by at
// most 0.5e-6 * sqrt(2).
constexpr int kCompactNormalDecimals = 6;
constexpr int kCompactTextureDecimals = 6;
// The compact form's least decimals for scales: a scale s rounded at half a
// step of 10^-9 moves no point by more than 1e-6 of its distance from the
// instance's origin while s is above 1/2000.
constexpr int kCompactScaleDecimals = 9;

}  // namespace

int CVRMLFile::DecimalsForSize(double diagonal) { return vrml::DecimalsForSize(diagonal); }

void CVRMLFile::ChooseDecimals() {
  if (chosenPrecision >= 0) {
    pointDecimals = uvDecimals = scaleDecimals = std::min(chosenPrecision, vrml::kMaxPrecision);
  } else if (!compact) {
    pointDecimals = uvDecimals = scaleDecimals = 3;
  } else {
    // Never coarser than the default form, so that both forms of a large
    // model show the same points. Before the model's size is known only
    // viewpoints can come. A point inside Transforms moves by its rounding
    // `roundingSpread` times over: its decimals keep that within the bound.
    pointDecimals = modelDiagonal >= 0.0 ? std::max(3, DecimalsForSize(modelDiagonal / roundingSpread)) : 3;
    uvDecimals = kCompactTextureDecimals;
    scaleDecimals = std::max(pointDecimals, kCompactScaleDecimals);
  }
  compactShapes.SetNormalDecimals(compact ? kCompactNormalDecimals : 3);
  decimalScale = std::pow(10.0, pointDecimals);
}

void CVRMLFile::ExpectExtent(const Point& low, const Point& high) {
  const double diagonal = ostra::utils::Length(high - low);
  if (!std::isfinite(diagonal)) return;
  modelDiagonal = diagonal;
  ChooseDecimals();
}

void CVRMLFile::ExpectRoundingSpread(double spread) {
  roundingSpread = std::isfinite(spread) && spread >= 1.0 ? spread : 1.0;
  ChooseDecimals();
}

CVRMLFile::CVRMLFile() { GetVRMLStats()->Reset(); }

CVRMLFile::~CVRMLFile() {
  // A document never closed is not known to be whole.
  if (open) Close(true);
}

bool CVRMLFile::Open(const ostra_ustring& filePath, const ostra_ustring& unitsName, float factor) {
  (void)unitsName;
  GetVRMLStats()->Reset();
  if (open) Close(false);

  // A factor of 0 or one that is not finite would scale the model to nothing
  // or to infinity.
  if (!std::isfinite(factor) || factor == 0.0f) factor = 1.0f;
  path = filePath;
  unitsFactor = factor;
  std::size_t separator = path.rfind(u'/');
  if (separator == ostra_ustring::npos) separator = path.rfind(u'\\');
  outputHasDirectory = separator != ostra_ustring::npos;
  outputDirectory = outputHasDirectory ? path.substr(0, separator) : ostra_ustring();

  const std::string path8 = ostra::utils::Utf16ToUtf8(path);
  // A zero inside the path would make the system open a shorter one.
  pathError = path8.find('\0') != std::string::npos ? EINVAL : 0;
  if (pathError != 0) return false;
  if (!output.Open(path8.c_str())) return false;

  ResetTables();
  modelDiagonal = -1.0;
  roundingSpread = 1.0;
  largestShiftSquared = 0.0;
  ChooseDecimals();
  output.Put("#VRML V2.0 utf8\n");
  rootTransform = useVrmlOrientation || unitsFactor != 1.0f;
  if (rootTransform) {
    // The compact form's (and a chosen precision's) quarter turn in full:
    // six decimals would turn a point 5 km from the origin by 1.6 mm.
    output.Put(FineRotations() ? "Transform {\nrotation 1 0 0 -1.5707963267948966\n" : "Transform {\nrotation 1 0 0 -1.570796\n");
    if (unitsFactor != 1.0f) {
      const double scale = 1.0 / static_cast<double>(unitsFactor);
      output.Put("scale ");
      output.PutFixed(scale, 6);
      output.Put(' ');
      output.PutFixed(scale, 6);
      output.Put(' ');
      output.PutFixed(scale, 6);
      output.Put('\n');
    }
    output.Put("children [\n");
  }
  open = true;
  return true;
}

bool CVRMLFile::Close(bool cancelled) {
  if (!open) return false;
  bool written = true;
  if (cancelled) {
    output.Abandon();
  } else {
    FlushCompact();
    written = output.Close();
  }
  ResetTables();
  open = false;
  return written;
}

int CVRMLFile::RemoveFile() {
  // Close has put the document in place or dropped it; an open one is this
  // run's alone. The file at the output path is never removed.
  if (open) Close(true);
  return 0;
}

void CVRMLFile::ResetTables() {
  nameRegistry.clear();
  appearances.clear();
  lastAppearanceName = nullptr;
  lastAppearance = nullptr;
  appearanceByAddress.clear();
  lastAlike = {};
  definitions.clear();
  depth = 0;
  definitionPending = false;
  pendingDefinition.clear();
  definitionInSwitch.clear();
  compactShapes.Clear();
}

void CVRMLFile::PutText(const ostra_ustring& text) {
  utf8Scratch.clear();
  ostra::utils::AppendUtf16ToUtf8(text, utf8Scratch);
  output.Put(utf8Scratch);
}

void CVRMLFile::PutEscapedText(const ostra_ustring& text) {
  utf8Scratch.clear();
  vrml::AppendVrmlString(text, utf8Scratch);
  output.Put(utf8Scratch);
}

void CVRMLFile::PutRotation(const Vector& axis, double angle, bool placesPoints) {
  // A component's turn moves its points by the rounding times their
  // distance from its origin: where points keep their place, it is
  // written as a scale is, at least as finely as the compact form's.
  const bool fine = placesPoints && FineRotations();
  const int decimals = fine ? std::max(kCompactScaleDecimals, scaleDecimals) : 6;
  output.PutNumber(axis.x, decimals);
  output.Put(' ');
  output.PutNumber(axis.y, decimals);
  output.Put(' ');
  output.PutNumber(axis.z, decimals);
  output.Put(' ');
  output.PutNumber(fine ? angle : static_cast<float>(angle), decimals);
  output.Put('\n');
}

void CVRMLFile::WriteNodeHead(const Transformation* transformation) {
  // The default form takes a placement within a thousandth of none as none;
  // where points keep their place, a 0.4 mm offset of a part in metres is
  // kept: only what its numbers would not show is none.
  const double none = FineRotations() ? 0.5 * std::pow(10.0, -std::max(pointDecimals, scaleDecimals))
                                      : ostra::utils::kLinearTolerance;
  if (transformation == nullptr || transformation->IsIdentity(none)) {
    output.Put("Group {\n");
    return;
  }
  output.Put("Transform {\n");
  WriteTransformFields(*transformation);
}

void CVRMLFile::WriteTransformFields(const Transformation& given) {
  // With the identity flag set the numbers do not count.
  static const Transformation kIdentity = Transformation::Identity();
  const Transformation& transformation = given.identity ? kIdentity : given;
  const bool mirrored = transformation.IsMirrored();
  Vector3d direction = mirrored ? transformation.ZAxis() : -transformation.ZAxis();
  Vector3d up = transformation.YAxis();
  Vector3d axis;
  double angle = 0.0;
  const bool rotated = vrml::RotationFromFrame(direction, up, axis, angle);

  const Point translation = transformation.Origin();
  output.Put("translation ");
  output.PutVector(translation.x, translation.y, translation.z, pointDecimals);
  output.Put('\n');
  if (rotated) {
    output.Put("rotation ");
    PutRotation(axis, angle, true);
  }
  double sz = transformation.ZScale();
  if (mirrored) sz = -sz;
  output.Put("scale ");
  output.PutVector(transformation.XScale(), transformation.YScale(), sz, scaleDecimals);
  output.Put('\n');
}

bool CVRMLFile::BeginGroup(const ostra_ustring& name, const Transformation* transformation, bool visible) {
  (void)visible;
  if (!open) return false;
  FlushCompact();
  if (depth > 0) {
    WriteNodeHead(transformation);
    output.Put("children [DEF ");
    PutText(vrml::MakeUniqueName(nameRegistry, name, u"GRP_"));
    output.Put(" Group {\nchildren [\n");
  }
  ++depth;
  return true;
}

void CVRMLFile::EndGroup() {
  if (!open || depth == 0) return;
  FlushCompact();
  --depth;
  if (depth > 0) {
    output.Put("]\n}\n]\n}\n");
  } else if (rootTransform) {
    output.Put("]\n}\n");
  }
}

const ostra_ustring& CVRMLFile::DefinitionName(const ostra_ustring& definitionName, bool mirrored) {
  ostra_ustring& name = definitions[definitionName].names[mirrored ? 1 : 0];
  if (name.empty()) name = vrml::MakeUniqueName(nameRegistry, definitionName, u"CMP_");
  return name;
}

bool CVRMLFile::BeginComponentInstance(const ostra_ustring& instanceName, const Transformation* transformation,
                                       const ostra_ustring& definitionName, bool mirrored, bool visible) {
  (void)instanceName;
  (void)visible;
  if (!open) return false;
  FlushCompact();
  const ostra_ustring& name = DefinitionName(definitionName, mirrored);
  WriteNodeHead(transformation);
  if (definitions[definitionName].defined[mirrored ? 1 : 0]) {
    output.Put("children [USE ");
    PutText(name);
    output.Put('\n');
  } else {
    output.Put("children [DEF ");
    PutText(name);
    output.Put(' ');
    definitionPending = true;
    pendingDefinition = definitionName;
    pendingMirrored = mirrored;
  }
  return true;
}

void CVRMLFile::EndComponentInstance() {
  if (!open) return;
  FlushCompact();
  if (definitionPending) {
    // The DEF was never followed by a body: give it an empty one, so the
    // document stays valid and later USEs find the name.
    output.Put("Group {\nchildren [\n]\n}\n");
    definitions[pendingDefinition].defined[pendingMirrored ? 1 : 0] = true;
    definitionPending = false;
  }
  output.Put("]\n}\n");
}

bool CVRMLFile::BeginComponentDefinition(const ostra_ustring& definitionName, bool mirrored, bool flag) {
  (void)flag;
  if (!open) return false;
  FlushCompact();
  const int index = mirrored ? 1 : 0;
  if (definitionPending && pendingDefinition == definitionName && pendingMirrored == mirrored) {
    definitionPending = false;
    output.Put("Group {\nchildren [\n");
    definitionInSwitch.push_back(false);
  } else {
    // Not inside its instance: keep the body out of view, but named.
    const ostra_ustring& name = DefinitionName(definitionName, mirrored);
    output.Put("Switch {\nwhichChoice -1\nchoice [DEF ");
    PutText(name);
    output.Put(" Group {\nchildren [\n");
    definitionInSwitch.push_back(true);
  }
  definitions[definitionName].defined[index] = true;
  return true;
}

void CVRMLFile::EndComponentDefinition() {
  if (!open || definitionInSwitch.empty()) return;
  FlushCompact();
  output.Put(definitionInSwitch.back() ? "]\n}\n]\n}\n" : "]\n}\n");
  definitionInSwitch.pop_back();
}

bool CVRMLFile::AddMaterial(const ostra_ustring& name, bool flag, const Vector& color1, const Vector& diffuseColor,
                            const Vector& color3, double opacity, const ostra_ustring* textureUrl) {
  (void)flag;
  (void)color1;
  (void)color3;
  const bool textured = textureUrl != nullptr && !textureUrl->empty();
  CVRMLStats* stats = GetVRMLStats();
  stats->vrmlMaterials += 1;
  if (textured) stats->vrmlTextures += 1;

  AppearanceRecord& record = appearances[name];
  if (record.defName.empty()) {
    ostra_ustring defName = vrml::IsValidIdentifier(name) ? name : vrml::MakeUniqueName(nameRegistry, name, u"");
    record.defName = ostra::utils::Utf16ToUtf8(defName);
    record.useLine = "appearance USE " + record.defName + "\n";
  }
  record.name = name;
  record.diffuseColor = diffuseColor;
  record.opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
  record.lineDefined = false;
  if (textured) {
    record.textureUrl = *textureUrl;
  } else {
    record.textureUrl.clear();
  }
  record.defined = false;
  lastAlike = {};
  return true;
}

bool CVRMLFile::DrawsAlike(const ostra_ustring& front, const ostra_ustring& back) {
  if (lastAlike.front != nullptr && &front == lastAlike.frontName && &back == lastAlike.backName &&
      ostra::utils::SameText(lastAlike.front->name, front) && ostra::utils::SameText(lastAlike.back->name, back)) {
    return lastAlike.alike;
  }
  const AppearanceRecord* frontRecord = FindAppearance(front);
  const AppearanceRecord* backRecord = FindAppearance(back);
  if (frontRecord == nullptr || backRecord == nullptr) return front == back;
  const bool alike = frontRecord == backRecord ||
                     (frontRecord->diffuseColor == backRecord->diffuseColor &&
                      frontRecord->opacity == backRecord->opacity && frontRecord->textureUrl == backRecord->textureUrl);
  lastAlike = {&front, &back, frontRecord, backRecord, alike};
  FindAppearance(front);  // the front's pieces come next
  return alike;
}

ostra_ustring& CVRMLFile::MakeMaterialName(ostra_ustring& out, const ostra_ustring& materialName, bool textured) {
  out = vrml::MakeUniqueName(nameRegistry, materialName, textured ? u"TEX_" : u"COL_");
  return out;
}

ostra_ustring& CVRMLFile::MakeTexturePath(ostra_ustring& out, const ostra_ustring& textureFileName) {
  const bool prefixed = textureFileName.compare(0, 4, u"TEX_") == 0;
  ostra_ustring fullPath;
  if (outputHasDirectory) {
    fullPath = outputDirectory;
    fullPath += u'/';
  }
  fullPath.append(textureFileName, prefixed ? 4 : 0);
  out = vrml::NormalizeTextureExtension(fullPath);
  // Every VRML reader takes PNG and JPEG, not all take BMP or TIFF: the
  // compact form names a PNG, which the host's texture writer converts to.
  if (compact && (out.ends_with(u".bmp") || out.ends_with(u".tif"))) out.replace(out.size() - 3, 3, u"png");
  return out;
}

CVRMLFile::AppearanceRecord* CVRMLFile::FindAppearance(const ostra_ustring& appearanceName) {
  if (lastAppearance == nullptr || !ostra::utils::SameText(*lastAppearanceName, appearanceName)) {
    // Addresses are remembered up to a bound, so that a caller passing a
    // fresh string every time does not grow the table.
    constexpr std::size_t kAddresses = 4096;
    const auto byAddress = appearanceByAddress.find(&appearanceName);
    AppearanceRecord* known = byAddress != appearanceByAddress.end() ? byAddress->second : nullptr;
    if (known == nullptr || !ostra::utils::SameText(known->name, appearanceName)) {
      auto it = appearances.find(appearanceName);
      if (it == appearances.end()) return nullptr;
      known = &it->second;
      if (byAddress != appearanceByAddress.end()) {
        byAddress->second = known;
      } else if (appearanceByAddress.size() < kAddresses) {
        appearanceByAddress.emplace(&appearanceName, known);
      }
    }
    lastAppearanceName = &known->name;
    lastAppearance = known;
  }
  return lastAppearance;
}

const CVRMLFile::AppearanceRecord* CVRMLFile::WriteAppearance(const ostra_ustring& appearanceName, bool forEdge) {
  AppearanceRecord* found = FindAppearance(appearanceName);
  if (found == nullptr) return nullptr;
  AppearanceRecord& record = *found;
  if (record.defined) {
    output.Put(record.useLine);
    return &record;
  }
  if (forEdge && !record.textureUrl.empty()) {
    // An edge drawn before any face of a textured appearance has it in the
    // colour form, unnamed: the name stays for the first face, which defines
    // it with its texture.
    output.Put("appearance Appearance {\nmaterial Material { diffuseColor ");
    output.PutVector(record.diffuseColor.x, record.diffuseColor.y, record.diffuseColor.z);
    output.Put("\n}\n}\n");
    return &record;
  }
  output.Put("appearance DEF ");
  output.Put(record.defName);
  output.Put(" Appearance {\n");
  if (forEdge) {
    output.Put("material Material { diffuseColor ");
    output.PutVector(record.diffuseColor.x, record.diffuseColor.y, record.diffuseColor.z);
    output.Put("\n}\n}\n");
  } else if (record.textureUrl.empty()) {
    output.Put("material Material { diffuseColor ");
    output.PutVector(record.diffuseColor.x, record.diffuseColor.y, record.diffuseColor.z);
    output.Put(" }\n}\n");
  } else {
    output.Put("material Material {}\ntexture ImageTexture {\nurl [\"");
    PutEscapedText(record.textureUrl);
    output.Put("\"]\n}\n}\n");
  }
  record.defined = true;
  return &record;
}

bool CVRMLFile::WriteFace(bool front, bool convex, std::span<const Point> points, std::span<const Point> textureCoords,
                          std::span<const Vector> normals, std::span<const bool> edgeOnOutline,
                          std::span<const bool> edgeSmooth, bool visible, const ostra_ustring& appearanceName,
                          std::uint32_t pieceCount, std::uint32_t pieceNumber) {
  (void)front;
  (void)normals;
  (void)edgeOnOutline;
  (void)edgeSmooth;
  (void)visible;
  (void)pieceCount;
  (void)pieceNumber;
  if (!open) return false;
  if (compact) {
    AppearanceRecord* record = FindAppearance(appearanceName);
    const bool textured = record != nullptr && !record->textureUrl.empty();
    compactShapes.AddPolygon(record, front ? vrml::FaceSides::kFront : vrml::FaceSides::kBack, textured, convex,
                             points, textureCoords, normals, edgeSmooth, pieceNumber);
    GetVRMLStats()->vrmlFaces += 1;
    return true;
  }

  // The fixed text around the points, by convex and solid.
  static constexpr std::string_view kHeads[2][2] = {
      {"geometry IndexedFaceSet {\nconvex FALSE\nsolid FALSE\ncoord Coordinate {\npoint [\n",
       "geometry IndexedFaceSet {\nconvex FALSE\nsolid TRUE\ncoord Coordinate {\npoint [\n"},
      {"geometry IndexedFaceSet {\nsolid FALSE\ncoord Coordinate {\npoint [\n",
       "geometry IndexedFaceSet {\nsolid TRUE\ncoord Coordinate {\npoint [\n"}};
  output.Put("Shape {\n");
  const AppearanceRecord* record = WriteAppearance(appearanceName, false);
  output.Put(kHeads[convex ? 1 : 0][solid ? 1 : 0]);
  for (const Point& p : points) {
    NoteShift(p);
    output.PutVector(p.x, p.y, p.z, pointDecimals, ",\n");
  }
  output.Put("]\n}\ncoordIndex [\n");
  // The indices 0 .. n-1, one per line, cut from a text made once.
  const std::size_t count = points.size();
  while (indexEnds.size() <= count) {
    const std::string digits = std::to_string(indexEnds.size() - 1);
    indexText.append(digits).push_back('\n');
    indexEnds.push_back(indexText.size());
  }
  output.Put(std::string_view(indexText.data(), indexEnds[count]));
  output.Put("-1\n]\n");
  if (record != nullptr && !record->textureUrl.empty() && textureCoords.size() >= points.size()) {
    output.Put("texCoord TextureCoordinate {\npoint [\n");
    for (std::size_t i = 0; i < points.size(); ++i) {
      output.PutNumber(textureCoords[i].x, uvDecimals);
      output.Put(' ');
      output.PutNumber(textureCoords[i].y, uvDecimals);
      output.Put(",\n");
    }
    output.Put("]\n}\n");
  }
  output.Put("}\n}\n");
  GetVRMLStats()->vrmlFaces += 1;
  return true;
}

bool CVRMLFile::WriteEdge(const Point& start, const Point& end, bool flag, const ostra_ustring& appearanceName) {
  (void)flag;
  if (!open) return false;
  if (compact) {
    compactShapes.AddSegment(FindAppearance(appearanceName), start, end);
    GetVRMLStats()->vrmlEdges += 1;
    return true;
  }
  output.Put("Shape {\n");
  WriteAppearance(appearanceName, true);
  output.Put("geometry IndexedLineSet {\ncoord Coordinate {\npoint [ ");
  NoteShift(start);
  NoteShift(end);
  output.PutVector(start.x, start.y, start.z, pointDecimals);
  output.Put(",\n");
  output.PutVector(end.x, end.y, end.z, pointDecimals);
  output.Put(",\n]\n}\ncoordIndex [ 0 1 -1]\n}\n}\n");
  GetVRMLStats()->vrmlEdges += 1;
  return true;
}

bool CVRMLFile::WriteViewpoint(const ostra_ustring& description, bool perspective, const Point& eye,
                               const Point& target, const Vector& upVector, double fieldOfView, double width,
                               double height, double nearValue, double farValue) {
  (void)width;
  (void)nearValue;
  (void)farValue;
  GetVRMLStats()->vrmlCameras += 1;
  if (!open) return true;
  FlushCompact();

  Vector3d direction = target - eye;
  Point position = eye;
  Vector3d up = upVector;
  // An up that fixes no frame with the view direction: the model's up, z, or
  // y for a camera looking along z.
  if (!ostra::utils::SpanPlane(direction, up)) {
    up = ostra::utils::SpanPlane(direction, Vector3d{0, 0, 1}) ? Vector3d{0, 0, 1} : Vector3d{0, 1, 0};
  }
  // A zero, negative or unknown field of view has no sound image (and would
  // put the orthographic stand-in at infinity).
  double fov = std::isfinite(fieldOfView) && fieldOfView > 0.0 ? fieldOfView : kDefaultFieldOfView;
  if (!perspective) {
    // Narrow the view 500 times and step back so that the height seen at the
    // camera's own distance stays the orthographic height.
    const double r = kDegreesToRadians;
    const double k = (1.0 / std::tan(fov / 500.0 * r * 0.5) - 1.0 / std::tan(fov * r * 0.5)) * (height * 0.5);
    position = eye - k * ostra::utils::Normalized(direction);
    fov = fov / 500.0;
  }
  if (useVrmlOrientation) {
    position = ToYUp(position);
    direction = ToYUp(direction);
    up = ToYUp(up);
  }
  Vector3d axis;
  double angle = 0.0;
  const bool rotated = vrml::RotationFromFrame(direction, up, axis, angle);

  output.Put("Viewpoint {\nposition ");
  output.PutVector(position.x, position.y, position.z, pointDecimals);
  output.Put('\n');
  if (rotated) {
    output.Put("orientation ");
    PutRotation(axis, angle, false);
  }
  output.Put("fieldOfView ");
  output.PutNumber(fov / kDegreesPerRadian, 5);
  output.Put("\ndescription \"");
  PutEscapedText(description);
  output.Put("\"\njump FALSE\n}\n");
  return true;
}

bool CVRMLFile::WriteFaceBothSides(bool convex, std::span<const Point> points, std::span<const Point> textureCoords,
                                   std::span<const Vector> normals, std::span<const bool> edgeSmooth,
                                   const ostra_ustring& appearanceName, std::uint32_t pieceCount,
                                   std::uint32_t pieceNumber) {
  if (!compact) {
    return CTsyFile::WriteFaceBothSides(convex, points, textureCoords, normals, edgeSmooth, appearanceName,
                                        pieceCount, pieceNumber);
  }
  if (!open) return false;
  AppearanceRecord* record = FindAppearance(appearanceName);
  const bool textured = record != nullptr && !record->textureUrl.empty();
  compactShapes.AddPolygon(record, vrml::FaceSides::kBoth, textured, convex, points, textureCoords, normals,
                           edgeSmooth, pieceNumber);
  GetVRMLStats()->vrmlFaces += 1;
  return true;
}

void CVRMLFile::FlushCompact() {
  if (compactShapes.IsEmpty()) return;
  compactShapes.FinishNormals();
  // Geometry after a DEF that waits for its body becomes that body.
  const bool asBody = definitionPending;
  if (asBody) output.Put("Group {\nchildren [\n");
  // Sets with the same list of points as written (mostly the two sides of a
  // surface in two appearances) write it once and share its Coordinate node.
  const auto sets = compactShapes.FaceSets();
  coordSource.assign(sets.size(), kOwnPoints);
  coordNames.resize(std::max(coordNames.size(), sets.size()));
  for (std::size_t i = 0; i < sets.size(); ++i) coordNames[i].clear();
  if (sets.size() > 1) {
    // Equal lists have equal hashes: each set is compared only with the
    // earlier sets of its hash that keep their own points.
    pointListHashes.clear();
    for (std::size_t i = 0; i < sets.size(); ++i) {
      const vrml::CompactFaceSet& set = *sets[i];
      std::uint64_t hash = set.WrittenPointCount();
      for (std::size_t p = 0; p < set.WrittenPointCount(); ++p) {
        hash = ostra::utils::MixBits(hash ^ vrml::CSharedValues::HashOf(set.WrittenPoint(p)));
      }
      pointListHashes.emplace_back(hash, i);
    }
    std::sort(pointListHashes.begin(), pointListHashes.end());
    for (std::size_t first = 0, end = 0; first < pointListHashes.size(); first = end) {
      while (end < pointListHashes.size() && pointListHashes[end].first == pointListHashes[first].first) ++end;
      for (std::size_t k = first + 1; k < end; ++k) {
        const std::size_t i = pointListHashes[k].second;
        const vrml::CompactFaceSet& set = *sets[i];
        const std::size_t count = set.WrittenPointCount();
        for (std::size_t e = first; e < k; ++e) {
          const std::size_t j = pointListHashes[e].second;
          const vrml::CompactFaceSet& earlier = *sets[j];
          if (coordSource[j] != kOwnPoints || earlier.WrittenPointCount() != count) continue;
          std::size_t p = 0;
          while (p < count && std::memcmp(&earlier.WrittenPoint(p), &set.WrittenPoint(p), sizeof(Vector)) == 0) ++p;
          if (p < count) continue;
          coordSource[i] = j;
          break;
        }
      }
    }
  }
  // Shared lists are named in the order of their first sharer.
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const std::size_t j = coordSource[i];
    if (j != kOwnPoints && coordNames[j].empty()) {
      coordNames[j] = ostra::utils::Utf16ToUtf8(vrml::MakeUniqueName(nameRegistry, u"", u"PTS_"));
    }
  }
  // Edges mostly run along faces: a line set whose ends are all points of
  // the first face set indexes them there.
  const auto lineSets = compactShapes.LineSets();
  if (lineCoordIndex.size() < lineSets.size()) lineCoordIndex.resize(lineSets.size());
  for (std::size_t l = 0; l < lineSets.size(); ++l) {
    std::vector<std::int32_t>& remapped = lineCoordIndex[l];
    remapped.clear();
    if (sets.empty()) continue;
    const std::vector<Vector>& ends = lineSets[l]->points.Values();
    for (const std::int32_t index : lineSets[l]->coordIndex) {
      const std::int32_t found = index < 0 ? -1 : sets[0]->points.Find(ends[static_cast<std::size_t>(index)]);
      if (index >= 0 && found < 0) {
        remapped.clear();
        break;
      }
      remapped.push_back(found < 0 ? -1 : sets[0]->WrittenIndexOf(found));
    }
    if (!remapped.empty() && coordNames[0].empty()) {
      coordNames[0] = ostra::utils::Utf16ToUtf8(vrml::MakeUniqueName(nameRegistry, u"", u"PTS_"));
    }
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const bool useCoord = coordSource[i] != kOwnPoints;
    WriteCompactFaceSet(*sets[i], useCoord ? coordNames[coordSource[i]] : coordNames[i], useCoord);
  }
  for (std::size_t l = 0; l < lineSets.size(); ++l) {
    const bool shared = !lineCoordIndex[l].empty();
    WriteCompactLineSet(*lineSets[l], shared ? coordNames[0] : std::string(),
                        shared ? lineCoordIndex[l] : lineSets[l]->coordIndex);
  }
  if (asBody) {
    output.Put("]\n}\n");
    definitions[pendingDefinition].defined[pendingMirrored ? 1 : 0] = true;
    definitionPending = false;
  }
  compactShapes.Clear();
}

void CVRMLFile::WriteCompactFaceSet(const vrml::CompactFaceSet& set, const std::string& coordName,
                                     bool useCoord) {
  // The record is one of `appearances`, which outlive the gathered sets.
  auto* record = static_cast<AppearanceRecord*>(set.appearance);
  output.Put("Shape {\n");
  if (record != nullptr) {
    if (record->defined) {
      output.Put(record->useLine);
    } else {
      output.Put("appearance DEF ");
      output.Put(record->defName);
      output.Put(" Appearance {\nmaterial Material {");
      const bool colour = record->textureUrl.empty();
      const bool transparent = record->opacity < 1.0;
      if (colour) {
        output.Put(" diffuseColor ");
        output.PutVector(record->diffuseColor.x, record->diffuseColor.y, record->diffuseColor.z);
      }
      if (transparent) {
        output.Put(" transparency ");
        output.PutNumber(1.0 - record->opacity, 3);
      }
      output.Put(colour || transparent ? " }\n" : "}\n");
      if (!record->textureUrl.empty()) {
        output.Put("texture ImageTexture {\nurl [\"");
        PutEscapedText(record->textureUrl);
        output.Put("\"]\n}\n");
      }
      output.Put("}\n");
      record->defined = true;
    }
  }
  const bool solidSet = set.sides != vrml::FaceSides::kBoth && solid;
  output.Put(solidSet ? "geometry IndexedFaceSet {\nsolid TRUE\n" : "geometry IndexedFaceSet {\nsolid FALSE\n");
  if (!set.convex) output.Put("convex FALSE\n");
  if (useCoord) {
    output.Put("coord USE ");
    output.Put(coordName);
    output.Put("\ncoordIndex [\n");
  } else {
    if (coordName.empty()) {
      output.Put("coord Coordinate {\npoint [\n");
    } else {
      output.Put("coord DEF ");
      output.Put(coordName);
      output.Put(" Coordinate {\npoint [\n");
    }
    for (std::size_t i = 0; i < set.WrittenPointCount(); ++i) {
      const Vector& p = set.WrittenPoint(i);
      output.PutVector(p.x, p.y, p.z, pointDecimals, ",\n");
    }
    output.Put("]\n}\ncoordIndex [\n");
  }
  output.PutIndexLines(set.split ? set.vertexIndex : set.coordIndex);
  output.Put("]\n");
  // Normals and texture coordinates go one per point written, picked by
  // coordIndex; a set without normals gets the flat ones from its reader.
  using Layout = vrml::CompactFaceSet::NormalLayout;
  const Layout layout = set.ChosenNormalLayout();
  const std::vector<Vector>& normals = set.normals.Values();
  if (layout != Layout::kNone) {
    output.Put("normal Normal {\nvector [\n");
    for (std::size_t i = 0; i < set.WrittenPointCount(); ++i) {
      std::int32_t n;
      if (!set.split) {
        n = set.pointNormal[i];
      } else if (layout == Layout::kPerCorner) {
        n = set.vertices[i].normal;
      } else {
        n = set.pointNormal[static_cast<std::size_t>(set.vertices[i].point)];
      }
      const Vector& v = normals[static_cast<std::size_t>(n)];
      output.PutVector(v.x, v.y, v.z, kCompactNormalDecimals, ",\n");
    }
    output.Put("]\n}\n");
  }
  if (set.textured) {
    output.Put("texCoord TextureCoordinate {\npoint [\n");
    const std::vector<Vector>& uvs = set.uvs.Values();
    for (const vrml::CompactFaceSet::Vertex& vertex : set.vertices) {
      const Vector& uv = uvs[static_cast<std::size_t>(vertex.uv)];
      output.PutNumber(uv.x, uvDecimals);
      output.Put(' ');
      output.PutNumber(uv.y, uvDecimals);
      output.Put(",\n");
    }
    output.Put("]\n}\n");
  }
  output.Put("}\n}\n");
}

void CVRMLFile::WriteCompactLineSet(const vrml::CompactLineSet& set, const std::string& coordName,
                                     const std::vector<std::int32_t>& coordIndex) {
  auto* record = static_cast<AppearanceRecord*>(set.appearance);
  output.Put("Shape {\n");
  if (record != nullptr) {
    if (record->lineDefName.empty()) {
      const ostra_ustring base = ostra::utils::Utf8ToUtf16(record->defName) + u"_LINE";
      record->lineDefName = ostra::utils::Utf16ToUtf8(vrml::MakeUniqueName(nameRegistry, base, u""));
    }
    if (record->lineDefined) {
      output.Put("appearance USE ");
      output.Put(record->lineDefName);
      output.Put("\n");
    } else {
      // Lines are drawn unlit, in their emissive colour.
      output.Put("appearance DEF ");
      output.Put(record->lineDefName);
      output.Put(" Appearance {\nmaterial Material { diffuseColor 0 0 0 emissiveColor ");
      output.PutVector(record->diffuseColor.x, record->diffuseColor.y, record->diffuseColor.z);
      output.Put(" }\n}\n");
      record->lineDefined = true;
    }
  }
  if (coordName.empty()) {
    output.Put("geometry IndexedLineSet {\ncoord Coordinate {\npoint [\n");
    for (const Vector& p : set.points.Values()) output.PutVector(p.x, p.y, p.z, pointDecimals, ",\n");
    output.Put("]\n}\ncoordIndex [\n");
  } else {
    output.Put("geometry IndexedLineSet {\ncoord USE ");
    output.Put(coordName);
    output.Put("\ncoordIndex [\n");
  }
  output.PutIndexLines(coordIndex);
  output.Put("]\n}\n}\n");
}
