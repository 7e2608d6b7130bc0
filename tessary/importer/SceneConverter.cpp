#include "SceneConverter.h"

#include "ExtractedTextures.h"
#include "FaceColours.h"
#include "ListGeometry.h"
#include "ModelBuilder.h"
#include "ModelLoader.h"
#include "tessary/text/Translate.h"

#include <assimp/GltfMaterial.h>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <unordered_set>

namespace tessary {

namespace {

// Lists at this depth or deeper take their descendants in flat, so that
// groups and instances stay within the nesting the model allows.
constexpr std::size_t kFlattenDepth = kMaxEntityNesting - 2;

bool ToTransform(const aiMatrix4x4& a, Transform& out) {
  // The import library's matrices are row-major with the translation in the
  // fourth column; the model's are column-major.
  const float rows[4][4] = {{a.a1, a.a2, a.a3, a.a4},
                            {a.b1, a.b2, a.b3, a.b4},
                            {a.c1, a.c2, a.c3, a.c4},
                            {a.d1, a.d2, a.d3, a.d4}};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      if (!std::isfinite(rows[row][column])) return false;
      out.m[column * 4 + row] = rows[row][column];
    }
  }
  // Divided by its weight, it must still scale and move within the
  // single precision the exported document is read in.
  return TransformWithinRange(out);
}

TSColor ToColor(const aiColor4D& c) {
  auto byte = [](float v) {
    if (!(v > 0)) return static_cast<unsigned char>(0);
    if (v >= 1) return static_cast<unsigned char>(255);
    return static_cast<unsigned char>(std::lround(v * 255.0f));
  };
  return TSColor{byte(c.r), byte(c.g), byte(c.b), 255};
}

Vec3 ToVec3(const aiVector3D& v) { return {v.x, v.y, v.z}; }

bool Finite(const Vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A name not given before: the wanted one, or it with " 2", " 3", ...
std::string UniqueName(std::unordered_set<std::string>& used, const std::string& wanted) {
  std::string name = wanted;
  for (int k = 2; !used.insert(name).second; ++k) name = wanted + " " + std::to_string(k);
  return name;
}

Vec3 Apply(const Transform& t, double x, double y, double z) {
  const double* m = t.m;
  const double w = m[3] * x + m[7] * y + m[11] * z + m[15];
  const double scale = w != 0 ? 1 / w : 1;
  return {(m[0] * x + m[4] * y + m[8] * z + m[12]) * scale,
          (m[1] * x + m[5] * y + m[9] * z + m[13]) * scale,
          (m[2] * x + m[6] * y + m[10] * z + m[14]) * scale};
}

struct Box {
  Vec3 low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           std::numeric_limits<double>::infinity()};
  Vec3 high{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity()};
  bool Empty() const { return !(low.x <= high.x); }
  void Add(const Vec3& p) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
};

// The box round the model's vertices, placed by the groups and instances
// above them. An instance adds the corners of its definition's box, placed:
// a box at most a little larger than the shape, at a cost that does not
// grow with the instances' vertices.
Box ModelBounds(const Model& m) {
  std::vector<Box> definitionBox(m.definitions.size());
  std::vector<std::uint8_t> known(m.definitions.size(), 0);
  Box box;
  std::vector<std::pair<Index, Transform>> stack{{m.root, Transform{}}};
  while (!stack.empty()) {
    const auto [listIndex, placed] = stack.back();
    stack.pop_back();
    if (listIndex >= m.lists.size()) continue;
    const EntityList& list = m.lists[listIndex];
    for (Index v = list.firstVertex; v < list.firstVertex + list.vertexCount; ++v)
      box.Add(Apply(placed, m.vertices[v].x, m.vertices[v].y, m.vertices[v].z));
    for (Index g = list.firstGroup; g < list.firstGroup + list.groupCount; ++g)
      stack.emplace_back(m.groups[g].entities, placed * m.groups[g].transform);
    for (Index i = list.firstInstance; i < list.firstInstance + list.instanceCount; ++i) {
      const Index d = m.instances[i].definition;
      if (d >= m.definitions.size() || m.definitions[d].entities >= m.lists.size()) continue;
      if (!known[d]) {
        // The converter's definitions hold one mesh each, no groups.
        const EntityList& own = m.lists[m.definitions[d].entities];
        for (Index v = own.firstVertex; v < own.firstVertex + own.vertexCount; ++v)
          definitionBox[d].Add(m.vertices[v]);
        known[d] = 1;
      }
      const Box& local = definitionBox[d];
      if (local.Empty()) continue;
      const Transform t = placed * m.instances[i].transform;
      for (int corner = 0; corner < 8; ++corner)
        box.Add(Apply(t, corner & 1 ? local.high.x : local.low.x, corner & 2 ? local.high.y : local.low.y,
                      corner & 4 ? local.high.z : local.low.z));
    }
  }
  return box;
}

class Converter {
 public:
  Converter(const aiScene& scene, const ConversionSettings& settings, ExtractedTextures& textures,
            Model& model, std::vector<std::string>& notes)
      : s_(scene), settings_(settings), textures_(textures), m_(model), notes_(notes) {}

  bool Run(std::string& error);

 private:
  enum class Kind { Node, LeafNode, RootHolder, Definition };
  struct Work {
    Kind kind;
    const aiNode* node;
    Index list;
    std::size_t depth;
    unsigned mesh;  // for Definition
  };

  void ConvertMaterials();
  void FindSharedMeshes();
  Index NewList(Kind kind, const aiNode* node, std::size_t depth, unsigned mesh = 0);
  bool ProcessList(const Work& work, std::string& error);
  bool AddChild(const aiNode& node, const aiMatrix4x4& transform, std::size_t depth, bool leaf,
                std::string& error);
  bool AddFlattened(const aiNode& node, std::size_t depth, std::string& error);
  MeshPlacement Placement(unsigned mesh) const;
  void NoteColourSets();
  void ConvertCameras();
  void FrameModel(const Box& box);
  void NoteSinglePrecision(const Box& box);

  const aiScene& s_;
  const ConversionSettings& settings_;
  ExtractedTextures& textures_;
  Model& m_;
  std::vector<std::string>& notes_;
  ListGeometry geometry_;
  std::vector<Index> materialOf_;    // per scene material: model material or kNone
  std::vector<Index> definitionOf_;  // per scene mesh: its definition when shared
  std::vector<Work> queue_;
  std::vector<MeshPlacement> placements_;
};

bool Converter::Run(std::string& error) {
  m_.layers.push_back(Layer{"Layer0", true, kNone});
  ConvertMaterials();
  if (!s_.mRootNode) {
    error = _("the file holds no scene");
    return false;
  }
  // The root node's own contents fill the model's list; a root that moves
  // them becomes a group of its own.
  m_.root = NewList(s_.mRootNode->mTransformation.IsIdentity() ? Kind::Node : Kind::RootHolder,
                    s_.mRootNode, 0);
  FindSharedMeshes();
  for (std::size_t next = 0; next < queue_.size(); ++next) {
    const Work work = queue_[next];
    if (!ProcessList(work, error)) return false;
  }
  std::vector<Work>().swap(queue_);
  ApplyFaceColours(m_, geometry_.Colours(), notes_);
  NoteColourSets();
  ConvertCameras();
  const Box box = ModelBounds(m_);
  if (m_.scenes.empty()) FrameModel(box);
  NoteSinglePrecision(box);
  if (settings_.units) m_.units = *settings_.units;
  FinishTopology(m_);
  return true;
}

void Converter::ConvertMaterials() {
  std::unordered_set<std::string> names;
  materialOf_.assign(s_.mMaterials ? s_.mNumMaterials : 0, kNone);
  for (unsigned i = 0; i < materialOf_.size(); ++i) {
    const aiMaterial& in = *s_.mMaterials[i];
    aiString name, texture;
    in.Get(AI_MATKEY_NAME, name);
    const bool textured = (in.GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS ||
                           in.GetTexture(aiTextureType_BASE_COLOR, 0, &texture) == AI_SUCCESS) &&
                          texture.length > 0;
    aiColor4D diffuse(1, 1, 1, 1);
    const bool hasDiffuse = in.Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS;
    // The material the import library makes up for files without any
    // stands for "no material": such faces show the model's default colour.
    const bool white = diffuse.r >= 1 && diffuse.g >= 1 && diffuse.b >= 1;
    if (std::string_view(name.C_Str()) == AI_DEFAULT_MATERIAL_NAME ||
        (name.length == 0 && !textured && (!hasDiffuse || white)))
      continue;

    Material out;
    out.name = UniqueName(
        names, name.length > 0 ? std::string(name.C_Str()) : "Material " + std::to_string(i + 1));
    out.color = ToColor(diffuse);
    float opacity = diffuse.a;
    in.Get(AI_MATKEY_OPACITY, opacity);
    // glTF ignores the alpha of an opaque material ("OPAQUE", the default)
    // and cuts a masked one ("MASK") to all or nothing: only "BLEND" blends.
    aiString alphaMode;
    const bool blends = in.Get(AI_MATKEY_GLTF_ALPHAMODE, alphaMode) != AI_SUCCESS ||
                        std::string_view(alphaMode.C_Str()) == "BLEND";
    if (blends && std::isfinite(opacity) && opacity < 1) {
      out.opacity = std::max(0.0f, opacity);
      out.useOpacity = true;
    }
    if (textured) {
      out.type = TSMaterialType_Textured;
      out.texture = static_cast<Index>(m_.textures.size());
      m_.textures.push_back(Texture{textures_.FileFor(texture.C_Str()), 1.0, 1.0});
    }
    materialOf_[i] = static_cast<Index>(m_.materials.size());
    m_.materials.push_back(std::move(out));
  }
}

// A mesh that two or more nodes use becomes a component definition.
void Converter::FindSharedMeshes() {
  const unsigned meshCount = s_.mMeshes ? s_.mNumMeshes : 0;
  std::vector<std::uint8_t> uses(meshCount, 0);
  std::vector<const aiNode*> stack{s_.mRootNode};
  while (!stack.empty()) {
    const aiNode* node = stack.back();
    stack.pop_back();
    for (unsigned k = 0; k < node->mNumMeshes; ++k)
      if (node->mMeshes[k] < meshCount && uses[node->mMeshes[k]] < 2) ++uses[node->mMeshes[k]];
    for (unsigned k = 0; k < node->mNumChildren; ++k) stack.push_back(node->mChildren[k]);
  }
  definitionOf_.assign(meshCount, kNone);
  std::unordered_set<std::string> names;
  for (unsigned mesh = 0; mesh < meshCount; ++mesh) {
    if (uses[mesh] < 2) continue;
    const aiString& name = s_.mMeshes[mesh]->mName;
    Definition definition;
    definition.name = UniqueName(
        names, name.length > 0 ? std::string(name.C_Str()) : "Mesh " + std::to_string(mesh + 1));
    definition.entities = NewList(Kind::Definition, nullptr, 1, mesh);
    definitionOf_[mesh] = static_cast<Index>(m_.definitions.size());
    m_.definitions.push_back(std::move(definition));
  }
}

Index Converter::NewList(Kind kind, const aiNode* node, std::size_t depth, unsigned mesh) {
  const Index list = static_cast<Index>(m_.lists.size());
  m_.lists.emplace_back();
  queue_.push_back(Work{kind, node, list, depth, mesh});
  return list;
}

MeshPlacement Converter::Placement(unsigned mesh) const {
  MeshPlacement p;
  p.mesh = s_.mMeshes[mesh];
  const unsigned material = p.mesh->mMaterialIndex;
  p.material = material < materialOf_.size() ? materialOf_[material] : kNone;
  p.storeUVQ = p.material != kNone && m_.materials[p.material].texture != kNone &&
               p.mesh->HasTextureCoords(0);
  p.useNormals = settings_.normalsShowSmoothing;
  if (p.mesh == settings_.flatMesh) p.flat = settings_.flatFaces;
  // Colours of the vertices win over those of the faces, as viewers show them.
  p.vertexColours = p.mesh->mColors[0] != nullptr;
  if (p.mesh == settings_.faceColourMesh && !p.vertexColours) p.faceColours = settings_.faceColours;
  return p;
}

// Only the first set of a mesh's colours reaches the model: the others (and
// a file's face colours beside its vertex colours) are told of.
void Converter::NoteColourSets() {
  std::size_t further = 0;
  for (unsigned mesh = 0; mesh < (s_.mMeshes ? s_.mNumMeshes : 0); ++mesh) {
    for (unsigned set = 1; set < AI_MAX_NUMBER_OF_COLOR_SETS; ++set) further += s_.mMeshes[mesh]->mColors[set] != nullptr;
    if (s_.mMeshes[mesh] == settings_.faceColourMesh && s_.mMeshes[mesh]->mColors[0])
      notes_.push_back(_("the faces' own colours were left out: the vertex colours are used, as viewers show them"));
  }
  if (further > 0)
    notes_.push_back(TrN("%s further set of vertex colours was left out: the first set of each mesh is used",
                         "%s further sets of vertex colours were left out: the first set of each mesh is used",
                         further, further));
}

bool Converter::ProcessList(const Work& work, std::string& error) {
  const unsigned meshCount = s_.mMeshes ? s_.mNumMeshes : 0;
  placements_.clear();
  if (work.kind == Kind::Definition) {
    placements_.push_back(Placement(work.mesh));
  } else if (work.kind != Kind::RootHolder) {
    for (unsigned k = 0; k < work.node->mNumMeshes; ++k) {
      const unsigned mesh = work.node->mMeshes[k];
      if (mesh < meshCount && definitionOf_[mesh] == kNone) placements_.push_back(Placement(mesh));
    }
  }
  if (!geometry_.Build(m_, work.list, placements_, error)) return false;

  const Index firstGroup = static_cast<Index>(m_.groups.size());
  const Index firstInstance = static_cast<Index>(m_.instances.size());
  if (work.kind == Kind::RootHolder) {
    if (!AddChild(*work.node, work.node->mTransformation, work.depth, false, error)) return false;
  } else if (work.kind != Kind::Definition) {
    for (unsigned k = 0; k < work.node->mNumMeshes; ++k) {
      const unsigned mesh = work.node->mMeshes[k];
      if (mesh >= meshCount || definitionOf_[mesh] == kNone) continue;
      Instance instance;
      instance.name = work.node->mName.C_Str();
      instance.definition = definitionOf_[mesh];
      m_.instances.push_back(std::move(instance));
    }
    if (work.kind == Kind::Node) {
      for (unsigned k = 0; k < work.node->mNumChildren; ++k) {
        const aiNode& child = *work.node->mChildren[k];
        const bool ok = work.depth >= kFlattenDepth
                            ? AddFlattened(child, work.depth, error)
                            : AddChild(child, child.mTransformation, work.depth, false, error);
        if (!ok) return false;
      }
    }
  }
  EntityList& list = m_.lists[work.list];
  list.firstGroup = firstGroup;
  list.groupCount = static_cast<Index>(m_.groups.size()) - firstGroup;
  list.firstInstance = firstInstance;
  list.instanceCount = static_cast<Index>(m_.instances.size()) - firstInstance;
  list.firstImage = static_cast<Index>(m_.images.size());
  return true;
}

// The node in the list at depth: a component instance when all it holds is
// one shared mesh, else a group whose list is filled later. A leaf's
// children are not taken (they are placed beside it, flattened).
bool Converter::AddChild(const aiNode& node, const aiMatrix4x4& transform, std::size_t depth,
                         bool leaf, std::string& error) {
  // Nodes that only place a camera or a light, or nothing at all, add
  // nothing to the geometry.
  if (node.mNumChildren == 0 && node.mNumMeshes == 0) return true;
  Transform placed;
  if (!ToTransform(transform, placed)) {
    error = Tr("node \"%s\" has a transform that is not finite or scales or moves beyond 3.4e38 (single precision)",
               node.mName.C_Str());
    return false;
  }
  const unsigned meshCount = s_.mMeshes ? s_.mNumMeshes : 0;
  if ((leaf || node.mNumChildren == 0) && node.mNumMeshes == 1 && node.mMeshes[0] < meshCount &&
      definitionOf_[node.mMeshes[0]] != kNone) {
    Instance instance;
    instance.name = node.mName.C_Str();
    instance.transform = placed;
    instance.definition = definitionOf_[node.mMeshes[0]];
    m_.instances.push_back(std::move(instance));
    return true;
  }
  Group group;
  group.name = node.mName.C_Str();
  group.transform = placed;
  group.entities = NewList(leaf ? Kind::LeafNode : Kind::Node, &node, depth + 1);
  m_.groups.push_back(std::move(group));
  return true;
}

// The node and everything below it as groups side by side in the list,
// each placed by its transforms down from the list.
bool Converter::AddFlattened(const aiNode& node, std::size_t depth, std::string& error) {
  std::vector<std::pair<const aiNode*, aiMatrix4x4>> stack{{&node, node.mTransformation}};
  while (!stack.empty()) {
    const auto [top, transform] = stack.back();
    stack.pop_back();
    if (top->mNumMeshes > 0 && !AddChild(*top, transform, depth, true, error)) return false;
    for (unsigned k = top->mNumChildren; k-- > 0;)
      stack.emplace_back(top->mChildren[k], transform * top->mChildren[k]->mTransformation);
  }
  return true;
}

void Converter::ConvertCameras() {
  if (!s_.mCameras) return;
  for (unsigned i = 0; i < s_.mNumCameras; ++i) {
    const aiCamera& in = *s_.mCameras[i];
    // A camera sits where the node of its name places it.
    aiMatrix4x4 world;
    for (const aiNode* node = s_.mRootNode->FindNode(in.mName); node; node = node->mParent)
      world = node->mTransformation * world;
    aiVector3D look = in.mLookAt, up = in.mUp;
    if (look.SquareLength() == 0) look = aiVector3D(0, 0, -1);
    if (up.SquareLength() == 0) up = aiVector3D(0, 1, 0);
    Camera camera;
    camera.eye = ToVec3(world * in.mPosition);
    camera.target = ToVec3(world * (in.mPosition + look));
    camera.up = ToVec3(aiMatrix3x3(world) * up);
    if (!Finite(camera.eye) || !Finite(camera.target) || !Finite(camera.up)) continue;
    camera.perspective = !(in.mOrthographicWidth > 0);
    const auto noted = settings_.cameras.find(in.mName.C_Str());
    const ConversionSettings::CameraNote* note = noted == settings_.cameras.end() ? nullptr : &noted->second;
    if (note && note->viewHeight > 0) {
      camera.perspective = false;
      camera.height = note->viewHeight;
    } else if (note && note->verticalAngle > 0) {
      camera.perspective = true;
      camera.fov = note->verticalAngle * 180 / std::numbers::pi;
    } else if (camera.perspective) {
      // The readers give the whole horizontal angle; the model keeps the
      // vertical one.
      const double horizontal = in.mHorizontalFOV;
      const double vertical =
          in.mAspect > 0 ? 2 * std::atan(std::tan(horizontal / 2) / in.mAspect) : horizontal;
      const double degrees = vertical * 180 / std::numbers::pi;
      if (degrees > 0 && degrees < 180) camera.fov = degrees;
    } else {
      const double height = 2.0 * in.mOrthographicWidth / (in.mAspect > 0 ? in.mAspect : 1.0);
      if (height > 0 && std::isfinite(height)) camera.height = height;
    }
    if (m_.scenes.empty()) m_.camera = camera;
    std::string name = note && !note->name.empty() ? note->name : std::string(in.mName.C_Str());
    m_.scenes.push_back(Scene{std::move(name), true, camera});
  }
}

// The import library holds points in single precision, which keeps about
// seven digits: a point far from the origin for the model's size (a survey
// in national grid coordinates, say) moves by up to half a step of that
// precision, which may be more than a millionth of the model's size. Said
// once, with how far, for files that give more digits than that.
void Converter::NoteSinglePrecision(const Box& box) {
  if (!settings_.pointsFinerThanSingle || box.Empty()) return;
  double farthest = 0;
  for (const Vec3& v : m_.vertices)
    farthest = std::max({farthest, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  const double size = std::hypot(box.high.x - box.low.x, box.high.y - box.low.y, box.high.z - box.low.z);
  const double shift = farthest * 0x1p-24;  // half the spacing of single-precision numbers there
  if (!(shift > 1e-6 * size)) return;
  const auto number = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return std::string(text);
  };
  notes_.push_back(Tr("points lie far from the origin for the model's size (up to %s away, the model %s across): "
                      "the import library reads them in single precision, which may move them by up to %s",
                      number(farthest), number(size), number(shift)));
}

// A file without cameras is shown as a viewer shows a model it opens: from
// a little above (as the model's default camera looks), with the whole
// model in view, from the side that shows the most of it.
void Converter::FrameModel(const Box& box) {
  if (box.Empty()) return;
  const Vec3 center{(box.low.x + box.high.x) / 2, (box.low.y + box.high.y) / 2,
                    (box.low.z + box.high.z) / 2};
  const double radius =
      std::hypot(box.high.x - box.low.x, box.high.y - box.low.y, box.high.z - box.low.z) / 2;
  Camera camera;
  // Far enough that the sphere round the box fits the vertical angle.
  const double distance =
      (radius > 0 ? radius : 1.0) / std::sin(camera.fov / 2 * std::numbers::pi / 180);
  // The axes as the file draws them: +y up and the front towards +z (the
  // default camera looks along -z), or +z up and the front towards -y.
  const double extent[3] = {box.high.x - box.low.x, box.high.y - box.low.y, box.high.z - box.low.z};
  const int up = settings_.zUp ? 2 : 1, front = settings_.zUp ? 1 : 2, side = 0;
  const double frontward = settings_.zUp ? -1 : 1;
  // The view looks along the front axis, unless the box is less than half
  // as deep along the side axis (then from the right), or along the up axis
  // (then from above): it then shows the model's largest extent, not its
  // edge.
  int along = front;
  if (extent[side] < 0.5 * extent[along]) along = side;
  if (extent[up] < 0.5 * extent[along]) along = up;
  // 2 towards the eye for 1 up, as the default camera looks; from above, 2
  // up for 1 towards the front.
  double toEye[3] = {0, 0, 0};
  if (along == up) {
    toEye[up] = 2;
    toEye[front] = frontward;
  } else {
    toEye[along] = along == front ? 2 * frontward : 2;
    toEye[up] = 1;
  }
  const auto away = [&](int axis) { return toEye[axis] / std::sqrt(5.0) * distance; };
  camera.eye = {center.x + away(0), center.y + away(1), center.z + away(2)};
  camera.up = settings_.zUp ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
  camera.target = center;
  // Within the single precision the exported document is read in.
  const auto fits = [](const Vec3& v) {
    constexpr double kMax = 3.4e38;
    return std::abs(v.x) <= kMax && std::abs(v.y) <= kMax && std::abs(v.z) <= kMax;
  };
  if (fits(camera.eye) && fits(camera.target)) m_.camera = camera;
}

}  // namespace

bool ConvertScene(const aiScene& scene, const ConversionSettings& settings,
                  ExtractedTextures& textures, Model& model, std::string& error,
                  std::vector<std::string>& notes) {
  Converter converter(scene, settings, textures, model, notes);
  return converter.Run(error);
}

}  // namespace tessary
