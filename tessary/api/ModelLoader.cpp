/*
 * Reads a model document into a Model. LoadModelFile opens and reads the file in pieces, and Parse
 * builds a simdjson document and frees the text. Loader then checks the header fields and reads
 * materials, then layers, then creates the root list and one list per definition. Lists wait in a
 * queue and are parsed one after another; each writes its vertices, faces, edges and children into
 * unbroken ranges of the model's arrays, while groups only queue their own lists. Finish checks
 * the definition graph and texture sizes and derives the topology, and every reader keeps a
 * FieldPath so that the first error names the file and the field where reading stopped.
 */
#include "ModelLoader.h"

#include "JsonDiagnose.h"
#include "Topology.h"

#include <simdjson.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessary/text/Translate.h"

namespace tessary {

namespace {

namespace dom = simdjson::dom;

// The path of the field being read, for error messages. Steps are kept as
// they are (a key or an index) and only spelt out when a message needs the
// path: most fields are read without error, many millions in a large model.
class FieldPath {
 public:
  // Resets the path to a new base and drops all steps; ParseList uses this to return to a queued
  // list's saved path.
  FieldPath& operator=(std::string base) {
    base_ = std::move(base);
    steps_.clear();
    return *this;
  }
  void clear() { *this = std::string(); }
  bool empty() const { return base_.empty() && steps_.empty(); }
  // The text is built only on demand, with keys joined by dots and indices in brackets: base
  // "entities" with the steps faces, 2, outer gives "entities.faces[2].outer".
  std::string Text() const {
    std::string text = base_;
    for (const Step& step : steps_) {
      if (step.isIndex) {
        // 24 characters hold any 64-bit value.
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, step.index).ptr;
        text.push_back('[');
        text.append(digits, end);
        text.push_back(']');
      } else {
        // No dot goes before the first key when the base is empty, so a top-level field reads
        // "materials" rather than ".materials".
        if (!text.empty()) text.push_back('.');
        text.append(step.key);
      }
    }
    return text;
  }

 private:
  friend class Scope;
  struct Step {
    std::string_view key;  // a field name, alive as long as the parsed document
    std::size_t index;
    bool isIndex;
  };
  std::string base_;
  std::vector<Step> steps_;
};

// Appends one step to the field path for as long as it lives.
class Scope {
 public:
  // The destructor pops the step, so scopes must end in the reverse of the order they began, which
  // block scope ensures.
  Scope(FieldPath& path, std::string_view field) : path_(path) {
    path.steps_.push_back({field, 0, false});
  }
  Scope(FieldPath& path, std::size_t index) : path_(path) {
    path.steps_.push_back({{}, index, true});
  }
  ~Scope() { path_.steps_.pop_back(); }
  // Not copyable, so each step is popped exactly once.
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  FieldPath& path_;
};

// Grows a vector geometrically so that per-list reservations stay linear.
template <class V>
void Grow(V& v, std::size_t extra) {
  // Reserving at least twice the capacity keeps the total copying linear across many small lists:
  // a vector of capacity 100 holding 90 that needs 20 more gets room for 200, not 110.
  std::size_t need = v.size() + extra;
  if (need > v.capacity()) v.reserve(std::max(need, v.capacity() * 2));
}

// The name is wrapped as it is, with no escaping of quotes inside it.
std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

using NameMap = std::map<std::string, Index, std::less<>>;

// Reads values out of the parsed document. Keeps the path of the field being
// read, and on failure the first error, naming the file and that path.
class JsonReader {
 public:
  // name_ is a reference, so the name passed in must outlive the reader.
  explicit JsonReader(const std::string& name) : name_(name) {}
  const std::string& Error() const { return error_; }

 protected:
  // Always returns false, so a check can be written as its success test or'ed with Fail. Each call
  // replaces error_; the first error is the one kept because callers stop at the first failure.
  bool Fail(const std::string& what) {
    error_ = name_ + ": " + (path_.empty() ? std::string(_("(top level)")) : path_.Text()) + ": " + what;
    return false;
  }
  bool Unknown() { return Fail(_("unknown field")); }

  bool GetObject(dom::element e, dom::object& out) {
    return e.get_object().get(out) == simdjson::SUCCESS || Fail(_("expected an object"));
  }
  bool GetArray(dom::element e, dom::array& out) {
    return e.get_array().get(out) == simdjson::SUCCESS || Fail(_("expected an array"));
  }
  bool GetBool(dom::element e, bool& out) {
    return e.get_bool().get(out) == simdjson::SUCCESS || Fail(_("expected true or false"));
  }
  bool GetString(dom::element e, std::string& out) {
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS) return Fail(_("expected a string"));
    out.assign(s);
    return true;
  }
  // Every number of the model may reach the exported document, whose
  // readers take single precision: larger magnitudes are refused here.
  bool GetNumber(dom::element e, double& out) {
    // Whole numbers are accepted as well; the finite test comes before the magnitude test, so each
    // case gets its own message.
    if (e.get_double().get(out) != simdjson::SUCCESS) return Fail(_("expected a number"));
    if (!std::isfinite(out)) return Fail(_("not a finite number"));
    // The bound applies to the magnitude, so negative values get the same limit.
    return std::fabs(out) <= kMaxModelNumber ||
           Fail(Tr("%s is too large: numbers must not exceed 3.4e38 in magnitude (single precision)", NumberText(out)));
  }
  static std::string NumberText(double value) {
    char text[64];
    // Six significant digits are enough to show how far out the value is, e.g. 5e+40.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
  }
  bool GetPositive(dom::element e, double& out) {
    // NaN never reaches this comparison, since GetNumber refuses it.
    return GetNumber(e, out) && (out > 0 || Fail(_("must be greater than 0")));
  }
  bool GetInt(dom::element e, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    // get_int64 refuses fractions and values beyond int64, so 2.5 gives "expected a whole number",
    // while 7 with lo 1 and hi 4 gives the range message.
    if (e.get_int64().get(out) != simdjson::SUCCESS) return Fail(_("expected a whole number"));
    if (out < lo || out > hi)
      return Fail(Tr("must lie between %s and %s", lo, hi));
    return true;
  }
  bool GetColor(dom::element e, TSColor& out);
  bool GetVec3(dom::element e, Vec3& out);
  bool GetTransform(dom::element e, Transform& out);
  bool GetReference(dom::element e, const NameMap& names, const char* what, Index& out);

  const std::string& name_;
  std::string error_;
  FieldPath path_;
};

// An edge as a list's "edges" give it, before it is matched with the edges
// of the list's faces.
struct ListedEdge {
  // Both ends are model-wide vertex indices, already offset by the list's first vertex.
  Index ends[2];  // into Model::vertices
  Index layer;
  TSColor color;
  // A combination of the kEdge bits; kEdgeHasColor tells whether color was given.
  std::uint8_t flags;
};

// Reads a list's "edges" into ListedEdge records, which are matched with the
// edges of the list's faces once those are known.
class EdgeReader : public JsonReader {
 public:
  EdgeReader(const std::string& name, const NameMap& layers) : JsonReader(name), layers_(layers) {}
  // Appends the edges in document order to `out`, up to the first malformed
  // one, whose error Error() then gives. `path` is the list's.
  bool Read(dom::element edges, const std::string& path, const EntityList& list,
            std::vector<ListedEdge>& out);

 private:
  bool ReadEdge(dom::object obj, const EntityList& list, ListedEdge& out);
  const NameMap& layers_;
};

class Loader : public JsonReader {
 public:
  Loader(Model& model, const std::string& name, const LoadWatch& watch)
      : JsonReader(name), m_(model), watch_(watch) {}

  // Reads the document into the model.
  bool Load(dom::element root);
  // Checks the definitions and derives the remaining topology; needs the
  // document no more.
  bool Finish();

 private:
  // A list waiting to be parsed: its JSON, its index in m_.lists, its nesting depth and the field
  // path where it was found.
  struct Work {
    dom::element json;
    Index list;
    std::size_t depth;
    std::string path;
  };

  bool ParseRenderingOptions(dom::element e);
  bool ParseMaterials(dom::element e);
  bool ParseLayers(dom::element e);
  bool DeclareDefinitions(dom::element e);
  bool ParseCamera(dom::element e, Camera& camera);
  bool ParseScenes(dom::element e);

  Index NewList(const dom::element* json, std::size_t depth);
  bool ParseList(const Work& work);
  bool ParseVertices(dom::element e, Index list);
  // The list's faces and edges (either may be null when the list has none),
  // and the edges the faces' loops give.
  bool ParseFacesAndEdges(const Work& work, const dom::element* faces, const dom::element* edges);
  bool ParseFaces(dom::element e, Index list);
  void ReserveFaceArrays(dom::array faces);
  bool ParseFace(dom::element e, Index list);
  bool ParseLoop(dom::element e, const EntityList& list);
  bool ParseUVQ(dom::element e, Index corners, Index& first);
  // Matches the edges read for the list with the edges of its faces (in
  // `table`), and adds the rest as loose edges. `reader` failed at the edge
  // after the last of `edges` when `read` is false.
  bool AddListedEdges(const std::vector<ListedEdge>& edges, bool read, const EdgeReader& reader,
                      Index list, EdgeTable& table);
  bool ParseGroups(dom::element e, Index list, std::size_t depth);
  bool ParseInstances(dom::element e, Index list);
  bool ParseImages(dom::element e, Index list);
  bool ParseAttributes(dom::element e, Index& first, Index& count);
  bool CheckDefinitionGraph();
  bool CheckTextureSizes();
  // Every few thousand calls (one per list, face and vertex), reports how
  // far the build got and asks whether to stop; false when it is to stop.
  bool Tick() {
    // The mask means the watch is asked once in every 16384 ticks; when it asks to stop, the error
    // names the file and the load fails.
    if ((++ticks_ & 0x3FFF) != 0 || !watch_.Stop(TS_STANDIN_LOAD_BUILDING, m_.faces.size(), 0)) return true;
    error_ = Tr("%s: the load was cancelled", name_);
    return false;
  }

  // How ReadPlacedField dealt with a field of a group, instance or image.
  enum class FieldRead { kTaken, kFailed, kOther };
  // Reads a field every placed entity shares (transform, layer, hidden, and
  // where the entity has them name, material and attributes) into the
  // entity. kFailed: the field was malformed and the error is set. kOther:
  // the field is none of these, and the caller deals with it.
  template <class Entity>
  FieldRead ReadPlacedField(dom::key_value_pair field, Entity& entity);
  // Calls read(object) for each item of the array `e`, in that item's
  // scope, and stops at the first that is no object or that read fails.
  // `count` receives the number of items tried.
  template <class Read>
  bool ForEachObject(dom::element e, std::size_t& count, Read read);

  Model& m_;
  const LoadWatch& watch_;
  std::uint32_t ticks_ = 0;
  // Names mapped to indices, filled by ParseMaterials, ParseLayers and DeclareDefinitions before
  // any list is parsed.
  NameMap materials_, layers_, definitions_;
  // Lists waiting to be parsed, in the order they were created.
  std::vector<Work> queue_;
  std::vector<Index> listDefinition_;  // list -> definition owning it, or kNone
  std::vector<Index> seen_;             // per list vertex: stamp of the loop using it
  Index stamp_ = 0;
  // One mark per edge of the list being matched, set once the document lists that edge.
  std::vector<std::uint8_t> edgeListed_;
  // Scratch buffers reused from list to list, so they need not be allocated again for each list.
  std::vector<Edge> looseEdges_;
  std::vector<ListedEdge> listedEdges_;
};

bool JsonReader::GetColor(dom::element e, TSColor& out) {
  const char* expected =
      _("expected a colour: [red, green, blue] or [red, green, blue, alpha], each 0 to 255");
  dom::array a;
  if (e.get_array().get(a) != simdjson::SUCCESS) return Fail(expected);
  // Alpha starts at 255, so a three-element colour is opaque: [255, 0, 0] gives red with alpha
  // 255.
  std::int64_t v[4] = {0, 0, 0, 255};
  std::size_t n = 0;
  for (dom::element x : a) {
    // n == 4 catches a fifth element before anything is written past the array; each value must be
    // a whole number from 0 to 255.
    if (n == 4 || x.get_int64().get(v[n]) != simdjson::SUCCESS || v[n] < 0 || v[n] > 255)
      return Fail(expected);
    ++n;
  }
  // Fewer than three values, an empty array included, is refused.
  if (n < 3) return Fail(expected);
  out = TSColor{static_cast<unsigned char>(v[0]), static_cast<unsigned char>(v[1]),
                static_cast<unsigned char>(v[2]), static_cast<unsigned char>(v[3])};
  return true;
}

bool JsonReader::GetVec3(dom::element e, Vec3& out) {
  dom::array a;
  double v[3];
  std::size_t n = 0;
  if (e.get_array().get(a) != simdjson::SUCCESS) return Fail(_("expected 3 numbers [x, y, z]"));
  for (dom::element x : a) {
    // A fourth element fails before v could be written past its end.
    if (n == 3) return Fail(_("expected 3 numbers [x, y, z]"));
    // Each element gets its index in the path, e.g. "camera.eye[2]: expected a number".
    Scope s(path_, n);
    if (!GetNumber(x, v[n])) return false;
    ++n;
  }
  if (n != 3) return Fail(_("expected 3 numbers [x, y, z]"));
  out = {v[0], v[1], v[2]};
  return true;
}

bool JsonReader::GetTransform(dom::element e, Transform& out) {
  const char* expected = _("expected 16 numbers: a column-major 4x4 matrix");
  dom::array a;
  if (e.get_array().get(a) != simdjson::SUCCESS) return Fail(expected);
  std::size_t n = 0;
  for (dom::element x : a) {
    if (n == 16) return Fail(expected);
    Scope s(path_, n);
    // Numbers go straight into out in array order, so out is partly overwritten when a later
    // element fails.
    if (!GetNumber(x, out.m[n])) return false;
    ++n;
  }
  if (n != 16) return Fail(expected);
  // Besides each number's own bound, the matrix as a whole must keep its axes and translation in
  // range once divided by its weight.
  return TransformWithinRange(out) ||
         Fail(_("divided by its weight (element 15), it scales or moves beyond 3.4e38 (single precision)"));
}

bool JsonReader::GetReference(dom::element e, const NameMap& names, const char* what, Index& out) {
  // NameMap has a transparent comparator, so the string_view is looked up without building a
  // string.
  std::string_view name;
  if (e.get_string().get(name) != simdjson::SUCCESS)
    return Fail(Tr("expected the name of a %s", _(what)));
  auto it = names.find(name);
  if (it == names.end()) return Fail(Tr("unknown %s %s", _(what), Quote(name)));
  out = it->second;
  return true;
}

bool Loader::ParseRenderingOptions(dom::element e) {
  dom::object obj;
  if (!GetObject(e, obj)) return false;
  RenderingOptions& r = m_.rendering;
  // The modes are stored as int32, so the value must fit that range.
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Every field is optional; any field not given keeps the rendering options the model already
  // holds.
  for (dom::key_value_pair field : obj) {
    Scope s(path_, field.key);
    std::int64_t n = 0;
    if (field.key == "DisplayColorByLayer") {
      if (!GetBool(field.value, r.displayColorByLayer)) return false;
    } else if (field.key == "EdgeDisplayMode") {
      if (!GetInt(field.value, kMin, kMax, n)) return false;
      r.edgeDisplayMode = static_cast<std::int32_t>(n);
    } else if (field.key == "EdgeColorMode") {
      if (!GetInt(field.value, kMin, kMax, n)) return false;
      r.edgeColorMode = static_cast<std::int32_t>(n);
    } else if (field.key == "FaceFrontColor") {
      if (!GetColor(field.value, r.faceFrontColor)) return false;
    } else if (field.key == "FaceBackColor") {
      if (!GetColor(field.value, r.faceBackColor)) return false;
    } else if (field.key == "ForegroundColor") {
      if (!GetColor(field.value, r.foregroundColor)) return false;
    } else {
      return Unknown();
    }
  }
  return true;
}

bool Loader::ParseMaterials(dom::element e) {
  dom::array arr;
  if (!GetArray(e, arr)) return false;
  std::size_t i = 0;
  for (dom::element item : arr) {
    Scope si(path_, i++);
    dom::object obj;
    if (!GetObject(item, obj)) return false;
    Material mat;
    std::string type;
    bool hasName = false, hasType = false, hasTexture = false;
    Texture texture;
    // A texture without "width" or "height" has size 1 in that direction.
    texture.width = texture.height = 1.0;
    for (dom::key_value_pair field : obj) {
      Scope s(path_, field.key);
      if (field.key == "name") {
        if (!GetString(field.value, mat.name)) return false;
        hasName = true;
      } else if (field.key == "type") {
        if (!GetString(field.value, type)) return false;
        hasType = true;
        if (type == "color") mat.type = TSMaterialType_Colored;
        else if (type == "textured") mat.type = TSMaterialType_Textured;
        else if (type == "colorizedTexture") mat.type = TSMaterialType_ColorizedTexture;
        else return Fail(Tr("unknown material type %s (expected \"color\", \"textured\" or \"colorizedTexture\")",
                            Quote(type)));
      } else if (field.key == "color") {
        if (!GetColor(field.value, mat.color)) return false;
      } else if (field.key == "opacity") {
        if (!GetNumber(field.value, mat.opacity)) return false;
        // GetNumber has already ruled out NaN, so this keeps opacity within [0, 1].
        if (mat.opacity < 0 || mat.opacity > 1) return Fail(_("must lie between 0 and 1"));
      } else if (field.key == "useOpacity") {
        if (!GetBool(field.value, mat.useOpacity)) return false;
      } else if (field.key == "texture") {
        dom::object tex;
        if (!GetObject(field.value, tex)) return false;
        hasTexture = true;
        bool hasFile = false;
        for (dom::key_value_pair t : tex) {
          Scope st(path_, t.key);
          if (t.key == "file") {
            if (!GetString(t.value, texture.file)) return false;
            // An empty "file" string counts as no file.
            hasFile = !texture.file.empty();
          } else if (t.key == "width") {
            if (!GetPositive(t.value, texture.width)) return false;
          } else if (t.key == "height") {
            if (!GetPositive(t.value, texture.height)) return false;
          } else {
            return Unknown();
          }
        }
        if (!hasFile) return Fail(_("a texture needs a \"file\""));
      } else {
        return Unknown();
      }
    }
    // After the fields, the checks run in a fixed order: the name, then whether type and texture
    // agree, then the texture is stored, then the name must be unique.
    if (!hasName || mat.name.empty()) return Fail(_("a material needs a non-empty \"name\""));
    // A texture with no type given makes the material textured; a texture with type "color", or a
    // textured type without a texture, is refused.
    if (!hasType && hasTexture) mat.type = TSMaterialType_Textured;
    if (mat.type != TSMaterialType_Colored && !hasTexture)
      return Fail(Tr("material %s is textured but has no \"texture\"", Quote(mat.name)));
    if (mat.type == TSMaterialType_Colored && hasTexture)
      return Fail(Tr("material %s is a plain colour but has a \"texture\"", Quote(mat.name)));
    if (hasTexture) {
      // Each textured material gets its own new entry in m_.textures, referenced by index.
      mat.texture = static_cast<Index>(m_.textures.size());
      m_.textures.push_back(std::move(texture));
    }
    // The name is mapped to the index the material is about to take; emplace fails when the name
    // is already present.
    if (!materials_.emplace(mat.name, static_cast<Index>(m_.materials.size())).second)
      return Fail(Tr("material name %s is used twice", Quote(mat.name)));
    m_.materials.push_back(std::move(mat));
  }
  return true;
}

bool Loader::ParseLayers(dom::element e) {
  dom::array arr;
  if (!GetArray(e, arr)) return false;
  std::size_t i = 0;
  // Load has already pushed "Layer0" at index 0 and mapped its name to 0 in layers_ before this
  // runs.
  bool layer0Given = false;
  for (dom::element item : arr) {
    Scope si(path_, i++);
    dom::object obj;
    if (!GetObject(item, obj)) return false;
    Layer layer;
    for (dom::key_value_pair field : obj) {
      Scope s(path_, field.key);
      if (field.key == "name") {
        if (!GetString(field.value, layer.name)) return false;
      } else if (field.key == "visible") {
        if (!GetBool(field.value, layer.visible)) return false;
      } else if (field.key == "material") {
        // A layer may name a material; this works because Load parses materials before layers.
        if (!GetReference(field.value, materials_, N_("material"), layer.material)) return false;
      } else {
        return Unknown();
      }
    }
    if (layer.name.empty()) return Fail(_("a layer needs a non-empty \"name\""));
    if (layer.name == "Layer0") {
      if (layer0Given) return Fail(_("layer name \"Layer0\" is used twice"));
      layer0Given = true;
      // A listed "Layer0" replaces the built-in one in place and keeps index 0, so references to
      // it stay valid; it may appear only once.
      m_.layers[0] = std::move(layer);
      continue;
    }
    // Every other layer takes the next index, and a name already in layers_ is refused.
    if (!layers_.emplace(layer.name, static_cast<Index>(m_.layers.size())).second)
      return Fail(Tr("layer name %s is used twice", Quote(layer.name)));
    m_.layers.push_back(std::move(layer));
  }
  return true;
}

bool Loader::DeclareDefinitions(dom::element e) {
  dom::array arr;
  if (!GetArray(e, arr)) return false;
  std::size_t i = 0;
  for (dom::element item : arr) {
    Scope si(path_, i++);
    dom::object obj;
    if (!GetObject(item, obj)) return false;
    Definition def;
    // The entities element is only kept here; its list is parsed later from the queue, after every
    // definition has been declared, so an instance in any list can name any definition.
    dom::element entities;
    bool hasEntities = false;
    for (dom::key_value_pair field : obj) {
      Scope s(path_, field.key);
      if (field.key == "name") {
        if (!GetString(field.value, def.name)) return false;
      } else if (field.key == "entities") {
        entities = field.value;
        hasEntities = true;
      } else {
        return Unknown();
      }
    }
    Index index = static_cast<Index>(m_.definitions.size());
    // A definition may have no name, and can then be referenced only by index; named ones must be
    // unique.
    if (!def.name.empty() && !definitions_.emplace(def.name, index).second)
      return Fail(Tr("definition name %s is used twice", Quote(def.name)));
    // This scope makes the list's saved path read "definitions[i].entities".
    Scope s(path_, "entities");
    // Definition lists start at depth 0; nesting through instances is measured later by
    // CheckDefinitionGraph.
    def.entities = NewList(hasEntities ? &entities : nullptr, 0);
    // Marks the list as belonging to this definition; CheckDefinitionGraph uses the mark to name
    // definitions and to choose which lists to check for depth.
    listDefinition_[def.entities] = index;
    m_.definitions.push_back(std::move(def));
  }
  return true;
}

bool Loader::ParseCamera(dom::element e, Camera& camera) {
  dom::object obj;
  if (!GetObject(e, obj)) return false;
  // Any field not given keeps the value the camera already holds.
  for (dom::key_value_pair field : obj) {
    Scope s(path_, field.key);
    if (field.key == "eye") {
      if (!GetVec3(field.value, camera.eye)) return false;
    } else if (field.key == "target") {
      if (!GetVec3(field.value, camera.target)) return false;
    } else if (field.key == "up") {
      if (!GetVec3(field.value, camera.up)) return false;
    } else if (field.key == "perspective") {
      if (!GetBool(field.value, camera.perspective)) return false;
    } else if (field.key == "fov") {
      if (!GetNumber(field.value, camera.fov)) return false;
      // Written as a negated range test, so only values strictly between 0 and 180 pass.
      if (!(camera.fov > 0 && camera.fov < 180)) return Fail(_("must lie between 0 and 180 degrees"));
    } else if (field.key == "height") {
      if (!GetPositive(field.value, camera.height)) return false;
    } else {
      return Unknown();
    }
  }
  return true;
}

bool Loader::ParseScenes(dom::element e) {
  dom::array arr;
  if (!GetArray(e, arr)) return false;
  std::size_t i = 0;
  for (dom::element item : arr) {
    Scope si(path_, i++);
    dom::object obj;
    if (!GetObject(item, obj)) return false;
    // A scene needs no field at all; each missing field keeps the Scene default.
    Scene scene;
    for (dom::key_value_pair field : obj) {
      Scope s(path_, field.key);
      if (field.key == "name") {
        if (!GetString(field.value, scene.name)) return false;
      } else if (field.key == "useCamera") {
        if (!GetBool(field.value, scene.useCamera)) return false;
      } else if (field.key == "camera") {
        if (!ParseCamera(field.value, scene.camera)) return false;
      } else {
        return Unknown();
      }
    }
    m_.scenes.push_back(std::move(scene));
  }
  return true;
}

Index Loader::NewList(const dom::element* json, std::size_t depth) {
  // A list's index is its position in m_.lists; listDefinition_ grows alongside it and stays the
  // same length.
  Index list = static_cast<Index>(m_.lists.size());
  m_.lists.emplace_back();
  listDefinition_.push_back(kNone);
  // The path is saved as text now, because the scopes that build it will have ended before the
  // queued list is parsed; a list with no JSON is created empty and never queued.
  if (json) queue_.push_back(Work{*json, list, depth, path_.Text()});
  return list;
}

bool Loader::ParseList(const Work& work) {
  // Each list counts one tick towards the progress report.
  if (!Tick()) return false;
  // Restores the path saved when the list was queued, e.g. "entities.groups[3].entities".
  path_ = work.path;
  dom::object obj;
  if (!GetObject(work.json, obj)) return false;
  dom::element vertices, faces, edges, groups, instances, images;
  bool hasVertices = false, hasFaces = false, hasEdges = false, hasGroups = false,
       hasInstances = false, hasImages = false;
  // Fields are only collected here, so they are parsed in a fixed order whatever their order in
  // the document.
  for (dom::key_value_pair field : obj) {
    if (field.key == "vertices") vertices = field.value, hasVertices = true;
    else if (field.key == "faces") faces = field.value, hasFaces = true;
    else if (field.key == "edges") edges = field.value, hasEdges = true;
    else if (field.key == "groups") groups = field.value, hasGroups = true;
    else if (field.key == "instances") instances = field.value, hasInstances = true;
    else if (field.key == "images") images = field.value, hasImages = true;
    else {
      Scope s(path_, field.key);
      return Unknown();
    }
  }
  const Index list = work.list;
  // Each first index is taken just before its kind is parsed; since lists are parsed one at a
  // time, each list's vertices, faces, groups, instances and images form one unbroken range of the
  // model's arrays.
  m_.lists[list].firstVertex = static_cast<Index>(m_.vertices.size());
  m_.lists[list].firstFace = static_cast<Index>(m_.faces.size());
  if (hasVertices) {
    Scope s(path_, "vertices");
    if (!ParseVertices(vertices, list)) return false;
  }
  // Faces and edges go together because the listed edges are matched against the edges of the
  // list's faces.
  if (!ParseFacesAndEdges(work, hasFaces ? &faces : nullptr, hasEdges ? &edges : nullptr)) return false;
  m_.lists[list].firstGroup = static_cast<Index>(m_.groups.size());
  if (hasGroups) {
    Scope s(path_, "groups");
    if (!ParseGroups(groups, list, work.depth)) return false;
  }
  m_.lists[list].firstInstance = static_cast<Index>(m_.instances.size());
  if (hasInstances) {
    Scope s(path_, "instances");
    if (!ParseInstances(instances, list)) return false;
  }
  m_.lists[list].firstImage = static_cast<Index>(m_.images.size());
  if (hasImages) {
    Scope s(path_, "images");
    if (!ParseImages(images, list)) return false;
  }
  return true;
}

bool Loader::ParseFacesAndEdges(const Work& work, const dom::element* faces,
                                const dom::element* edges) {
  const Index list = work.list;
  if (faces != nullptr) {
    Scope s(path_, "faces");
    if (!ParseFaces(*faces, list)) return false;
  }
  // loopEdges gets one slot per loop corner, matching loopVertices, before BuildListEdges fills in
  // the list's edges.
  m_.loopEdges.resize(m_.loopVertices.size());
  EdgeTable table;
  BuildListEdges(m_, list, table);
  if (edges == nullptr) return true;
  // Errors come out in document order: the faces' first.
  EdgeReader edgeReader(name_, layers_);
  listedEdges_.clear();
  // Read keeps every edge read before a failure, and AddListedEdges matches those first, so a
  // duplicate early in the array is reported before a malformed edge later in it.
  const bool edgesRead = edgeReader.Read(*edges, work.path, m_.lists[list], listedEdges_);
  return AddListedEdges(listedEdges_, edgesRead, edgeReader, list, table);
}

bool Loader::ParseVertices(dom::element e, Index list) {
  dom::array arr;
  if (!GetArray(e, arr)) return false;
  // The count is known up front, so the vertices array grows at most once for this list.
  Grow(m_.vertices, arr.size());
  std::size_t i = 0;
  for (dom::element item : arr) {
    Scope s(path_, i++);
    Vec3 v;
    if (!Tick() || !GetVec3(item, v)) return false;
    m_.vertices.push_back(v);
  }
  // Checked once after the loop: vertex indices must fit within kIndexMask.
  if (m_.vertices.size() > kIndexMask) return Fail(_("too many vertices"));
  // i counts every item, so on success it equals the array's size.
  m_.lists[list].vertexCount = static_cast<Index>(i);
  return true;
}

bool Loader::ParseFaces(dom::element e, Index list) {
  dom::array arr;
  if (!GetArray(e, arr)) return false;
  ReserveFaceArrays(arr);
  // seen_ gets one zeroed stamp per vertex of this list for ParseLoop's repeated-vertex check, and
  // the stamps start again with each list.
  seen_.assign(m_.lists[list].vertexCount, 0);
  stamp_ = 0;
  std::size_t i = 0;
  for (dom::element item : arr) {
    Scope s(path_, i++);
    if (!Tick() || !ParseFace(item, list)) return false;
  }
  // Loop starts and corners must fit within kIndexMask, like vertex indices.
  if (m_.loopStarts.size() > kIndexMask || m_.loopVertices.size() > kIndexMask)
    return Fail(_("too many faces"));
  m_.lists[list].faceCount = static_cast<Index>(i);
  return true;
}

bool Loader::ParseFace(dom::element e, Index list) {
  dom::object obj;
  if (!GetObject(e, obj)) return false;
  Face face;
  FaceLook look;
  dom::element outer, inner, frontUVQ, backUVQ;
  bool hasOuter = false, hasInner = false, hasFrontUVQ = false, hasBackUVQ = false;
  // outer, inner and the texture coordinates are only noted in this pass, while materials, layer
  // and hidden are read at once.
  for (dom::key_value_pair field : obj) {
    Scope s(path_, field.key);
    if (field.key == "outer") {
      outer = field.value, hasOuter = true;
    } else if (field.key == "inner") {
      inner = field.value, hasInner = true;
    } else if (field.key == "front") {
      if (!GetReference(field.value, materials_, N_("material"), face.frontMaterial)) return false;
    } else if (field.key == "back") {
      if (!GetReference(field.value, materials_, N_("material"), face.backMaterial)) return false;
    } else if (field.key == "layer") {
      if (!GetReference(field.value, layers_, N_("layer"), look.layer)) return false;
    } else if (field.key == "hidden") {
      if (!GetBool(field.value, look.hidden)) return false;
    } else if (field.key == "frontUVQ") {
      frontUVQ = field.value, hasFrontUVQ = true;
    } else if (field.key == "backUVQ") {
      backUVQ = field.value, hasBackUVQ = true;
    } else {
      return Unknown();
    }
  }
  if (!hasOuter) return Fail(_("a face needs an \"outer\" loop"));
  // The face's index is taken before the face is pushed, for FaceLookToSet below.
  const Index index = static_cast<Index>(m_.faces.size());
  const EntityList& entities = m_.lists[list];
  // The face's loops start at the next entry of loopStarts, and outer is always its first loop,
  // whatever the key order in the document.
  face.firstLoop = static_cast<Index>(m_.loopStarts.size());
  const Index firstCorner = static_cast<Index>(m_.loopVertices.size());
  {
    Scope s(path_, "outer");
    if (!ParseLoop(outer, entities)) return false;
  }
  if (hasInner) {
    Scope s(path_, "inner");
    dom::array loops;
    // inner must be an array of loops, and each loop gets its index in the path.
    if (!GetArray(inner, loops)) return false;
    std::size_t k = 0;
    for (dom::element loop : loops) {
      Scope sk(path_, k++);
      if (!ParseLoop(loop, entities)) return false;
    }
  }
  // corners counts every corner of the outer and inner loops; each texture coordinate list must
  // match it one for one.
  const Index corners = static_cast<Index>(m_.loopVertices.size()) - firstCorner;
  if (hasFrontUVQ) {
    Scope s(path_, "frontUVQ");
    if (!ParseUVQ(frontUVQ, corners, look.frontUVQ)) return false;
  }
  if (hasBackUVQ) {
    Scope s(path_, "backUVQ");
    if (!ParseUVQ(backUVQ, corners, look.backUVQ)) return false;
  }
  m_.faces.push_back(face);
  // A look is stored only when it differs from layer 0, no coordinates and not hidden, so plain
  // faces need nothing beyond the Face record.
  if (look.layer != 0 || look.frontUVQ != kNone || look.backUVQ != kNone || look.hidden)
    m_.FaceLookToSet(index) = look;
  return true;
}

void Loader::ReserveFaceArrays(dom::array faces) {
  // Counts what the faces will add, so that each array is allocated once at
  // its final size instead of growing (and being copied) as faces are read.
  // Malformed items are left to the reading pass, which reports them.
  std::size_t loops = 0, corners = 0, uvqs = 0;
  for (dom::element item : faces) {
    dom::object obj;
    // Items that are not objects, and fields that are not arrays, are skipped here; the reading
    // pass reports them.
    if (item.get_object().get(obj) != simdjson::SUCCESS) continue;
    for (dom::key_value_pair field : obj) {
      dom::array a;
      if (field.value.get_array().get(a) != simdjson::SUCCESS) continue;
      if (field.key == "outer") {
        ++loops;
        corners += a.size();
      } else if (field.key == "inner") {
        for (dom::element loop : a) {
          dom::array corners_of;
          if (loop.get_array().get(corners_of) != simdjson::SUCCESS) continue;
          ++loops;
          corners += corners_of.size();
        }
      } else if (field.key == "frontUVQ" || field.key == "backUVQ") {
        uvqs += a.size();
      }
    }
  }
  Grow(m_.faces, faces.size());
  Grow(m_.loopStarts, loops);
  Grow(m_.loopVertices, corners);
  // loopEdges is reserved to the corner count because ParseFacesAndEdges resizes it to match
  // loopVertices.
  Grow(m_.loopEdges, corners);
  Grow(m_.uvqs, uvqs);
}

bool Loader::ParseLoop(dom::element e, const EntityList& list) {
  dom::array arr;
  if (e.get_array().get(arr) != simdjson::SUCCESS) return Fail(_("expected an array of vertex indices"));
  // Each loop gets a new stamp, so seen_ need not be cleared for every loop: a vertex is already
  // in this loop only when it carries this loop's stamp. When the stamp wraps to 0, which means
  // "never seen", the array is cleared once and stamps restart at 1.
  if (++stamp_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  // A loop's start is the position of its first corner in loopVertices.
  m_.loopStarts.push_back(static_cast<Index>(m_.loopVertices.size()));
  Index k = 0;
  for (dom::element item : arr) {
    std::uint64_t v = 0;
    // get_uint64 refuses negative and fractional numbers.
    if (item.get_uint64().get(v) != simdjson::SUCCESS) {
      Scope s(path_, k);
      return Fail(_("expected a vertex index (a whole number from 0)"));
    }
    // Indices are local to the list: with a vertexCount of 8, index 8 is refused.
    if (v >= list.vertexCount) {
      Scope s(path_, k);
      return Fail(Tr("vertex index %s is out of range: the list has %s vertices", v, list.vertexCount));
    }
    // A repeat within one loop is refused, e.g. [0, 1, 2, 1] fails at position 3; the same vertex
    // in two loops of a face carries different stamps and is allowed.
    if (seen_[v] == stamp_) {
      Scope s(path_, k);
      return Fail(Tr("vertex %s appears twice in the loop", v));
    }
    seen_[v] = stamp_;
    // Stored as a model-wide index by adding the list's first vertex.
    m_.loopVertices.push_back(list.firstVertex + static_cast<Index>(v));
    ++k;
  }
  // k counts the corners, and a loop with fewer than three is refused.
  if (k < 3) return Fail(Tr("a loop needs at least 3 vertices, this one has %s", k));
  return true;
}

bool Loader::ParseUVQ(dom::element e, Index corners, Index& first) {
  dom::array arr;
  if (!GetArray(e, arr)) return false;
  // first is the index of this face's first coordinate in m_.uvqs; the rest follow in corner
  // order.
  first = static_cast<Index>(m_.uvqs.size());
  Index k = 0;
  for (dom::element item : arr) {
    Scope s(path_, k);
    // Reading stops after corners entries; any further entries are caught by the size test below
    // without being read. With 4 corners and 5 entries, the error reads "expected one [u, v, q]
    // per loop vertex (4), found 5".
    if (k == corners) break;
    dom::array uvq;
    // q is 1 when only [u, v] is given.
    double v[3] = {0, 0, 1};
    std::size_t n = 0;
    if (item.get_array().get(uvq) != simdjson::SUCCESS)
      return Fail(_("expected [u, v] or [u, v, q]"));
    for (dom::element x : uvq) {
      if (n == 3) return Fail(_("expected [u, v] or [u, v, q]"));
      Scope sn(path_, n);
      if (!GetNumber(x, v[n])) return false;
      ++n;
    }
    if (n < 2) return Fail(_("expected [u, v] or [u, v, q]"));
    // A q of 0 is refused before the divisions below. Their range test is negated, so a NaN result
    // fails too, and a small q such as 0.001 multiplies u by 1000 before the comparison.
    if (v[2] == 0) return Fail(_("q must not be 0"));
    // The document takes u / q and v / q.
    if (!(std::fabs(v[0] / v[2]) <= kMaxModelNumber && std::fabs(v[1] / v[2]) <= kMaxModelNumber))
      return Fail(_("u / q and v / q must not exceed 3.4e38 in magnitude (single precision)"));
    m_.uvqs.push_back(TSUVQ{v[0], v[1], v[2]});
    ++k;
  }
  // Both counts must equal corners: k catches too few entries, the array's size too many.
  if (k != corners || arr.size() != corners)
    return Fail(Tr("expected one [u, v, q] per loop vertex (%s), found %s", corners, arr.size()));
  return true;
}

bool EdgeReader::Read(dom::element edges, const std::string& path, const EntityList& list,
                      std::vector<ListedEdge>& out) {
  // The path starts from the list's saved path, because this reader's path is kept apart from the
  // Loader's.
  path_ = path;
  Scope s(path_, "edges");
  dom::array arr;
  if (!GetArray(edges, arr)) return false;
  // The reserve acts on the caller's vector, which listedEdges_ reuses from list to list.
  out.reserve(arr.size());
  std::size_t i = 0;
  for (dom::element item : arr) {
    Scope si(path_, i++);
    dom::object obj;
    ListedEdge edge;
    // An item is appended only when it was read in full, so out holds exactly the edges before the
    // first failure.
    if (!GetObject(item, obj) || !ReadEdge(obj, list, edge)) return false;
    out.push_back(edge);
  }
  return true;
}

bool EdgeReader::ReadEdge(dom::object obj, const EntityList& list, ListedEdge& out) {
  // The defaults are no ends yet (kNone), layer 0 and opaque black.
  out.ends[0] = out.ends[1] = kNone;
  out.layer = 0;
  out.color = TSColor{0, 0, 0, 255};
  bool soft = false, smooth = false, hidden = false, hasColor = false;
  for (dom::key_value_pair field : obj) {
    Scope s(path_, field.key);
    if (field.key == "v") {
      dom::array v;
      std::size_t n = 0;
      const char* expected = _("expected two vertex indices [start, end]");
      if (field.value.get_array().get(v) != simdjson::SUCCESS) return Fail(expected);
      for (dom::element x : v) {
        std::uint64_t index = 0;
        // n == 2 catches a third index; each index must be a whole number from 0.
        if (n == 2 || x.get_uint64().get(index) != simdjson::SUCCESS) return Fail(expected);
        if (index >= list.vertexCount)
          return Fail(Tr("vertex index %s is out of range: the list has %s vertices", index, list.vertexCount));
        // Converted to a model-wide vertex index by adding the list's first vertex.
        out.ends[n++] = list.firstVertex + static_cast<Index>(index);
      }
      if (n != 2) return Fail(expected);
      // A second "v" field starts again from n = 0 and replaces the ends. An edge from a vertex to
      // itself is refused.
      if (out.ends[0] == out.ends[1]) return Fail(_("an edge needs two different vertices"));
    } else if (field.key == "soft") {
      if (!GetBool(field.value, soft)) return false;
    } else if (field.key == "smooth") {
      if (!GetBool(field.value, smooth)) return false;
    } else if (field.key == "hidden") {
      if (!GetBool(field.value, hidden)) return false;
    } else if (field.key == "color") {
      // A null colour counts as no colour, and the flag stays unset.
      if (field.value.is_null()) continue;
      if (!GetColor(field.value, out.color)) return false;
      hasColor = true;
    } else if (field.key == "layer") {
      if (!GetReference(field.value, layers_, N_("layer"), out.layer)) return false;
    } else {
      return Unknown();
    }
  }
  // An edge without "v" has no ends to attach its attributes to.
  if (out.ends[0] == kNone) return Fail(_("an edge needs \"v\": [start, end]"));
  // Each attribute becomes one bit, and kEdgeHasColor tells whether color holds a given value.
  out.flags = static_cast<std::uint8_t>((soft ? kEdgeSoft : 0) | (smooth ? kEdgeSmooth : 0) |
                                        (hidden ? kEdgeHidden : 0) |
                                        (hasColor ? kEdgeHasColor : 0));
  return true;
}

bool Loader::AddListedEdges(const std::vector<ListedEdge>& edges, bool read,
                            const EdgeReader& reader, Index list, EdgeTable& table) {
  EntityList& entities = m_.lists[list];
  // One mark per edge of the list, face edges first, telling whether the document has listed that
  // edge yet.
  edgeListed_.assign(entities.edgeCount, 0);
  // Loose edges are gathered apart and appended at the end, so that the
  // model's edge array grows once by exactly their number.
  const Index base = static_cast<Index>(m_.edges.size());
  looseEdges_.clear();
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const ListedEdge& listed = edges[i];
    // The pair is looked up among the list's edges: the face edges, and the loose edges added in
    // earlier rounds of this loop.
    Index edge = table.Find(listed.ends[0], listed.ends[1]);
    if (edge == kNone) {
      edge = base + static_cast<Index>(looseEdges_.size());
      Edge loose;
      loose.start = listed.ends[0];
      loose.end = listed.ends[1];
      looseEdges_.push_back(loose);
      // Inserting the new edge means that a second listing of the same pair is found and refused
      // as a duplicate.
      table.Insert(listed.ends[0], listed.ends[1], edge);
      edgeListed_.push_back(0);
      ++entities.looseEdgeCount;
      ++entities.edgeCount;
    }
    // Indexed from the list's first edge, so a loose edge lands on the mark pushed for it.
    std::uint8_t& seen = edgeListed_[edge - entities.firstEdge];
    if (seen) {
      Scope s(path_, "edges");
      Scope si(path_, i);
      // The message gives list-local indices, as the document does.
      return Fail(Tr("the edge between vertices %s and %s is listed twice", listed.ends[0] - entities.firstVertex,
                     listed.ends[1] - entities.firstVertex));
    }
    seen = 1;
    // A face edge is updated in place, and a loose edge in its pending slot.
    Edge& target = edge < base ? m_.edges[edge] : looseEdges_[edge - base];
    target.flags = listed.flags;
    if (listed.layer != 0 || (listed.flags & kEdgeHasColor)) {
      // edgeLooks grows only as far as the highest edge that has a layer or a colour.
      if (m_.edgeLooks.size() <= edge) m_.edgeLooks.resize(std::size_t(edge) + 1);
      m_.edgeLooks[edge] = EdgeLook{listed.layer, listed.color};
    }
  }
  // The edges read before the failure have been matched, and any duplicate among them has already
  // been reported; only now does the reader's later error count.
  if (!read) {
    error_ = reader.Error();
    return false;
  }
  // Checked before the loose edges are appended, so the model's edge array never takes an index
  // beyond kIndexMask.
  if (base + looseEdges_.size() > kIndexMask) {
    Scope s(path_, "edges");
    return Fail(_("too many edges"));
  }
  Grow(m_.edges, looseEdges_.size());
  m_.edges.insert(m_.edges.end(), looseEdges_.begin(), looseEdges_.end());
  // Swapping with an empty vector frees looseEdges_' memory, not just its contents.
  std::vector<Edge>().swap(looseEdges_);
  return true;
}

bool Loader::ParseAttributes(dom::element e, Index& first, Index& count) {
  dom::object dictionaries;
  if (!GetObject(e, dictionaries)) return false;
  // Dictionaries are appended in document order, so the entity refers to them as a range that
  // starts at first.
  first = static_cast<Index>(m_.dictionaries.size());
  for (dom::key_value_pair dict : dictionaries) {
    Scope sd(path_, dict.key);
    dom::object entries;
    if (!GetObject(dict.value, entries)) return false;
    Dictionary d;
    d.name.assign(dict.key);
    d.firstAttribute = static_cast<Index>(m_.attributes.size());
    for (dom::key_value_pair entry : entries) {
      Scope se(path_, entry.key);
      Attribute a;
      a.key.assign(entry.key);
      std::int64_t n = 0;
      std::string_view text;
      // Types are tried in order: true or false, then a whole number within int32, then any number
      // (so 3000000000 and 2.5 both become Double), then a string. null, arrays and objects are
      // refused.
      if (entry.value.get_bool().get(a.value.b) == simdjson::SUCCESS) {
        a.value.type = ValueType::Bool;
      } else if (entry.value.get_int64().get(n) == simdjson::SUCCESS &&
                 n >= std::numeric_limits<std::int32_t>::min() &&
                 n <= std::numeric_limits<std::int32_t>::max()) {
        a.value.type = ValueType::Int32;
        a.value.i = static_cast<std::int32_t>(n);
      } else if (entry.value.get_double().get(a.value.d) == simdjson::SUCCESS) {
        a.value.type = ValueType::Double;
      } else if (entry.value.get_string().get(text) == simdjson::SUCCESS) {
        a.value.type = ValueType::String;
        a.value.s.assign(text);
      } else {
        return Fail(_("an attribute value must be true, false, a number or a string"));
      }
      // A key given twice in one dictionary is kept twice.
      m_.attributes.push_back(std::move(a));
    }
    // Each dictionary's attributes form one range of m_.attributes.
    d.attributeCount = static_cast<Index>(m_.attributes.size()) - d.firstAttribute;
    m_.dictionaries.push_back(std::move(d));
  }
  count = static_cast<Index>(m_.dictionaries.size()) - first;
  return true;
}

template <class Read>
bool Loader::ForEachObject(dom::element e, std::size_t& count, Read read) {
  dom::array arr;
  if (!GetArray(e, arr)) return false;
  for (dom::element item : arr) {
    // count advances as each item's scope opens, so on success it equals the array's size.
    Scope si(path_, count++);
    dom::object obj;
    if (!GetObject(item, obj) || !read(obj)) return false;
  }
  return true;
}

template <class Entity>
Loader::FieldRead Loader::ReadPlacedField(dom::key_value_pair field, Entity& entity) {
  // ok stays true only for a field that is taken and read without error.
  bool ok = true;
  if (field.key == "transform") {
    ok = GetTransform(field.value, entity.transform);
  } else if (field.key == "layer") {
    ok = GetReference(field.value, layers_, N_("layer"), entity.layer);
  } else if (field.key == "hidden") {
    ok = GetBool(field.value, entity.hidden);
  } else if constexpr (requires { entity.material; }) {
    if (field.key == "name") {
      ok = GetString(field.value, entity.name);
    } else if (field.key == "material") {
      ok = GetReference(field.value, materials_, N_("material"), entity.material);
    } else if (field.key == "attributes") {
      ok = ParseAttributes(field.value, entity.firstDictionary, entity.dictionaryCount);
    } else {
      return FieldRead::kOther;
    }
  } else {
    return FieldRead::kOther;
  }
  return ok ? FieldRead::kTaken : FieldRead::kFailed;
}

bool Loader::ParseGroups(dom::element e, Index list, std::size_t depth) {
  std::size_t count = 0;
  const bool ok = ForEachObject(e, count, [&](dom::object obj) {
    Group g;
    dom::element entities;
    bool hasEntities = false;
    for (dom::key_value_pair field : obj) {
      Scope s(path_, field.key);
      FieldRead read = ReadPlacedField(field, g);
      if (read == FieldRead::kFailed) return false;
      if (read == FieldRead::kTaken) continue;
      if (field.key == "entities") {
        entities = field.value;
        hasEntities = true;
      } else {
        return Unknown();
      }
    }
    // depth belongs to the list that holds the group, so the group's own list nests one level
    // deeper; the check comes after the fields, so a malformed field is reported first.
    if (depth + 1 > kMaxEntityNesting)
      return Fail(Tr("groups and component instances nest deeper than %s levels", kMaxEntityNesting));
    Scope s(path_, "entities");
    // The group's list is only queued here, which keeps the ranges of the current list unbroken.
    g.entities = NewList(hasEntities ? &entities : nullptr, depth + 1);
    m_.groups.push_back(std::move(g));
    return true;
  });
  if (!ok) return false;
  m_.lists[list].groupCount = static_cast<Index>(count);
  return true;
}

bool Loader::ParseInstances(dom::element e, Index list) {
  std::size_t count = 0;
  const bool ok = ForEachObject(e, count, [&](dom::object obj) {
    Instance inst;
    for (dom::key_value_pair field : obj) {
      Scope s(path_, field.key);
      FieldRead read = ReadPlacedField(field, inst);
      if (read == FieldRead::kFailed) return false;
      if (read == FieldRead::kTaken) continue;
      if (field.key == "definition") {
        std::uint64_t index = 0;
        // A definition may be named by index, the only way to reach an unnamed one, or by name. An
        // index must be below the definition count, and every definition is declared before any
        // list is parsed.
        if (field.value.get_uint64().get(index) == simdjson::SUCCESS) {
          if (index >= m_.definitions.size())
            return Fail(Tr("definition index %s is out of range: the model has %s definitions", index,
                           m_.definitions.size()));
          inst.definition = static_cast<Index>(index);
        } else if (!GetReference(field.value, definitions_, N_("definition"), inst.definition)) {
          return false;
        }
      } else {
        return Unknown();
      }
    }
    // An instance that never set its definition is refused.
    if (inst.definition == kNone) return Fail(_("an instance needs a \"definition\""));
    m_.instances.push_back(std::move(inst));
    return true;
  });
  if (!ok) return false;
  m_.lists[list].instanceCount = static_cast<Index>(count);
  return true;
}

bool Loader::ParseImages(dom::element e, Index list) {
  std::size_t count = 0;
  const bool ok = ForEachObject(e, count, [&](dom::object obj) {
    Image image;
    for (dom::key_value_pair field : obj) {
      Scope s(path_, field.key);
      FieldRead read = ReadPlacedField(field, image);
      if (read == FieldRead::kFailed) return false;
      if (read == FieldRead::kTaken) continue;
      if (field.key == "file") {
        if (!GetString(field.value, image.file)) return false;
      } else if (field.key == "width") {
        if (!GetPositive(field.value, image.width)) return false;
      } else if (field.key == "height") {
        if (!GetPositive(field.value, image.height)) return false;
      } else {
        return Unknown();
      }
    }
    if (image.file.empty()) return Fail(_("an image needs a non-empty \"file\""));
    // GetPositive refuses 0 in any given value, so a zero here means the field was left out.
    if (image.width == 0 || image.height == 0)
      return Fail(_("an image needs a \"width\" and a \"height\""));
    // Its corners are written where the image's own transform puts them.
    const double* t = image.transform.m;
    // A weight of 0 is treated as 1, as in TransformWithinRange.
    const double weight = t[15] != 0 ? std::fabs(t[15]) : 1.0;
    for (int axis = 0; axis < 3; ++axis) {
      // On each axis, no corner lies farther out than the translation, plus width times the x
      // column's part, plus height times the y column's part, all divided by the weight. With an
      // identity transform, an image 2 wide and 3 high reaches 2 along x and 3 along y.
      const double reach =
          (std::fabs(t[12 + axis]) + image.width * std::fabs(t[axis]) + image.height * std::fabs(t[4 + axis])) /
          weight;
      // Negated, so NaN fails too.
      if (!(reach <= kMaxModelNumber))
        return Fail(_("the image's corners, placed by its transform, lie beyond 3.4e38 (single precision)"));
    }
    m_.images.push_back(std::move(image));
    return true;
  });
  if (!ok) return false;
  m_.lists[list].imageCount = static_cast<Index>(count);
  return true;
}

// Walks the containment graph of entity lists (a group contains its list,
// an instance its definition's list) without recursion: finds a definition
// that contains itself, and the deepest nesting.
bool Loader::CheckDefinitionGraph() {
  // The lists are the nodes of the graph, and a list's children are its groups' lists and the
  // lists of its instances' definitions.
  const std::size_t count = m_.lists.size();
  std::vector<std::uint8_t> state(count, 0);  // 0 new, 1 on the stack, 2 done
  // height[list] is the longest chain of groups and instances below the list.
  std::vector<Index> height(count, 0);
  // Entities met when the list is walked with every instance expanded,
  // saturating just above the limit.
  std::vector<std::uint64_t> expanded(count, 0);
  // The entities the list holds itself, each group and each instance counting as one.
  auto own = [&](Index list) {
    const EntityList& l = m_.lists[list];
    return std::uint64_t(l.groupCount) + l.instanceCount + l.faceCount + l.imageCount + l.edgeCount;
  };
  auto addExpanded = [&](Index parent, Index child) {
    // Capped at kMaxExpandedEntities + 1, so the sums cannot overflow however deeply definitions
    // repeat; only whether the limit is passed matters.
    expanded[parent] = std::min(expanded[parent] + expanded[child], kMaxExpandedEntities + 1);
  };
  struct Frame {
    Index list;
    Index next;
  };
  std::vector<Frame> stack;
  // Index k runs over groups first: k below groupCount is a group, and the rest index instances.
  auto child = [&](Index list, Index k) {
    const EntityList& l = m_.lists[list];
    if (k < l.groupCount) return m_.groups[l.firstGroup + k].entities;
    return m_.definitions[m_.instances[l.firstInstance + k - l.groupCount].definition].entities;
  };
  // An unnamed definition is shown by its index.
  auto definitionName = [&](Index list) {
    const Definition& d = m_.definitions[listDefinition_[list]];
    return d.name.empty() ? "definitions[" + std::to_string(listDefinition_[list]) + "]"
                          : Quote(d.name);
  };
  // Every list serves as a starting point, so definitions that are never instanced are checked
  // too; a list already finished is not walked again, and its height and count are reused.
  for (Index start = 0; start < count; ++start) {
    if (state[start] != 0) continue;
    state[start] = 1;
    // expanded starts with the list's own entities, and each reference to a child adds the child's
    // total: a root with 2 faces and 3 instances of a definition holding 10 faces counts 5 + 3 ×
    // 10 = 35.
    expanded[start] = own(start);
    stack.push_back({start, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const EntityList& l = m_.lists[top.list];
      // Children are taken one at a time through next, so the walk can resume after a child's
      // frame is popped.
      if (top.next < l.groupCount + l.instanceCount) {
        Index next = child(top.list, top.next++);
        // A child still on the stack closes a cycle; a group's list is reached only from its one
        // parent, so the list met again belongs to a definition.
        if (state[next] == 1) {
          // Walks down the stack to where the cycle starts; the chain names only definition lists
          // and skips the groups between them, e.g. "A" -> "B" -> "A".
          std::size_t from = stack.size();
          while (stack[from - 1].list != next) --from;
          std::string chain;
          for (std::size_t k = from - 1; k < stack.size(); ++k)
            if (listDefinition_[stack[k].list] != kNone)
              chain += definitionName(stack[k].list) + " -> ";
          chain += definitionName(next);
          // The error's path names the definition that contains itself.
          path_ = "definitions[" + std::to_string(listDefinition_[next]) + "]";
          return Fail(Tr("definition %s contains itself: %s", definitionName(next), chain));
        }
        if (state[next] == 0) {
          state[next] = 1;
          expanded[next] = own(next);
          stack.push_back({next, 0});
        } else {
          // A finished child adds its height and count to the parent at once; a new child does so
          // when its own frame is popped.
          height[top.list] = std::max(height[top.list], height[next] + 1);
          addExpanded(top.list, next);
        }
      } else {
        state[top.list] = 2;
        Index done = top.list;
        stack.pop_back();
        if (!stack.empty()) {
          height[stack.back().list] = std::max(height[stack.back().list], height[done] + 1);
          addExpanded(stack.back().list, done);
        }
      }
    }
  }
  for (Index list = 0; list < count; ++list) {
    // Only the root and definition lists are checked, because a group list's height also counts in
    // the list that holds it.
    if (height[list] <= kMaxEntityNesting) continue;
    if (list != m_.root && listDefinition_[list] == kNone) continue;
    path_ = list == m_.root ? "entities"
                            : "definitions[" + std::to_string(listDefinition_[list]) + "]";
    return Fail(Tr("groups and component instances nest deeper than %s levels (through component definitions)",
                   kMaxEntityNesting));
  }
  // Expansion is measured from the root, so only what the root reaches counts.
  if (expanded[m_.root] > kMaxExpandedEntities) {
    path_ = "entities";
    return Fail(Tr("the model expands to more than %s entities through its component instances",
                   kMaxExpandedEntities));
  }
  return true;
}

bool Loader::Load(dom::element root) {
  dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS)
    return Fail(_("the document must be a JSON object"));
  dom::element renderingOptions, materials, layers, definitions, entities, camera, scenes;
  bool hasRendering = false, hasMaterials = false, hasLayers = false, hasDefinitions = false,
       hasEntities = false, hasCamera = false, hasScenes = false;
  // Header fields are checked at once; the other sections are only noted, so they can be read in
  // dependency order after the loop.
  for (dom::key_value_pair field : obj) {
    Scope s(path_, field.key);
    if (field.key == "format") {
      std::string format;
      if (!GetString(field.value, format)) return false;
      if (format != "tsym") return Fail(Tr("expected \"tsym\", found %s", Quote(format)));
    } else if (field.key == "version") {
      std::int64_t version = 0;
      // A version below 1 gets the range message, and one above 1 the newer-version message.
      if (!GetInt(field.value, 1, std::numeric_limits<std::int32_t>::max(), version)) return false;
      if (version != 1)
        return Fail(Tr("version %s is newer than this library reads (1)", version));
    } else if (field.key == "units") {
      static constexpr std::string_view kNames[] = {"inches", "feet", "millimeters", "centimeters",
                                                     "meters"};
      std::string_view name;
      std::int64_t code = 0;
      if (field.value.get_string().get(name) == simdjson::SUCCESS) {
        auto it = std::find(std::begin(kNames), std::end(kNames), name);
        if (it == std::end(kNames))
          return Fail(Tr("unknown unit %s (expected inches, feet, millimeters, centimeters or meters, or 0 to 4)",
                         Quote(name)));
        // A unit's position in kNames is its code, so a name and its code give the same unit.
        m_.units = static_cast<TSModelUnits>(it - std::begin(kNames));
      } else if (field.value.get_int64().get(code) == simdjson::SUCCESS) {
        if (code < 0 || code > 4) return Fail(_("unit code must lie between 0 and 4"));
        m_.units = static_cast<TSModelUnits>(code);
      } else {
        return Fail(_("expected a unit name or code"));
      }
    } else if (field.key == "renderingOptions") {
      renderingOptions = field.value, hasRendering = true;
    } else if (field.key == "materials") {
      materials = field.value, hasMaterials = true;
    } else if (field.key == "layers") {
      layers = field.value, hasLayers = true;
    } else if (field.key == "definitions") {
      definitions = field.value, hasDefinitions = true;
    } else if (field.key == "entities") {
      entities = field.value, hasEntities = true;
    } else if (field.key == "camera") {
      camera = field.value, hasCamera = true;
    } else if (field.key == "scenes") {
      scenes = field.value, hasScenes = true;
    } else {
      return Unknown();
    }
  }
  // Layer0 is created before the layers section is read, so it always has index 0 and every
  // reference to it resolves.
  m_.layers.push_back(Layer{"Layer0", true, kNone});
  layers_.emplace("Layer0", 0);
  if (hasRendering) {
    Scope s(path_, "renderingOptions");
    if (!ParseRenderingOptions(renderingOptions)) return false;
  }
  if (hasMaterials) {
    Scope s(path_, "materials");
    if (!ParseMaterials(materials)) return false;
  }
  if (hasLayers) {
    Scope s(path_, "layers");
    if (!ParseLayers(layers)) return false;
  }
  {
    Scope s(path_, "entities");
    // The root list is created before the definitions' lists, so it is parsed first from the
    // queue.
    m_.root = NewList(hasEntities ? &entities : nullptr, 0);
  }
  if (hasDefinitions) {
    Scope s(path_, "definitions");
    if (!DeclareDefinitions(definitions)) return false;
  }
  // The queue grows as groups are parsed, so its size is read again at each step; the work is
  // copied because a push_back could reallocate the vector under a reference. Lists come out in
  // creation order: the root, then the definitions, then group lists as they were met.
  for (std::size_t next = 0; next < queue_.size(); ++next) {
    Work work = queue_[next];
    if (!ParseList(work)) return false;
  }
  path_.clear();
  // Swapping frees the queue's memory, and the paths it held with it.
  std::vector<Work>().swap(queue_);
  // Camera and scenes come last; they refer to nothing parsed before them.
  if (hasCamera) {
    Scope s(path_, "camera");
    if (!ParseCamera(camera, m_.camera)) return false;
  }
  if (hasScenes) {
    Scope s(path_, "scenes");
    if (!ParseScenes(scenes)) return false;
  }
  return true;
}

// Texture coordinates are positions divided by the texture's size: a tiny
// size with far positions would give numbers beyond single precision. Only
// sizes below 1 can do that, and only then are the positions looked at.
bool Loader::CheckTextureSizes() {
  // Starts at 1, so when every texture side is 1 or larger the vertex scan is skipped.
  double smallest = 1;
  for (const Texture& t : m_.textures) smallest = std::min({smallest, t.width, t.height});
  if (smallest >= 1) return true;
  double farthest = 0;
  // The farthest coordinate of any vertex in the model, not only of those under textured faces.
  for (const Vec3& v : m_.vertices)
    farthest = std::max({farthest, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  for (std::size_t i = 0; i < m_.materials.size(); ++i) {
    const Material& material = m_.materials[i];
    if (material.texture == kNone) continue;
    const Texture& t = m_.textures[material.texture];
    // A face's texture coordinates measure from a corner of the face.
    if (2 * farthest / std::min(t.width, t.height) <= kMaxModelNumber) continue;
    // The path names the first textured material that fails.
    path_ = "materials[" + std::to_string(i) + "].texture";
    return Fail(Tr("a texture this small (width and height down to %s) with vertices as far out as %s gives "
                   "texture coordinates beyond 3.4e38 (single precision)",
                   NumberText(std::min(t.width, t.height)), NumberText(farthest)));
  }
  return true;
}

bool Loader::Finish() {
  // Both checks run before the topology is derived.
  if (!CheckDefinitionGraph() || !CheckTextureSizes()) return false;
  FinishTopology(m_);
  return true;
}

// The four whitespace characters of JSON; an empty view counts as all space.
bool AllSpace(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// Negative, so it never matches an errno value, which is positive.
constexpr int kEndedEarly = -1;

// Reads `size` bytes from offset `at` of `fd` into `out`; the error number
// of a failed read, kEndedEarly when the file ended first, or 0.
int ReadAt(int fd, char* out, std::size_t size, off_t at) {
  while (size > 0) {
    // pread reads at an offset without moving the descriptor's position; a short read continues
    // where it stopped, and EINTR retries.
    const ssize_t got = ::pread(fd, out, size, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    // Zero bytes before size is reached means the file is shorter than expected.
    if (got == 0) return kEndedEarly;
    out += got;
    size -= static_cast<std::size_t>(got);
    at += got;
  }
  return 0;
}

// Takes the text, and frees it once the document is parsed (the parsed
// document keeps copies of its strings); the parsed document goes before
// the topology is derived.
std::unique_ptr<Model> Parse(simdjson::padded_string&& text, const std::string& name,
                             std::string& error, const LoadWatch& watch) {
  std::string_view view(text.data(), text.size());
  // A byte order mark, as some editors write, is not part of the document.
  std::size_t skip = view.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  view.remove_prefix(skip);
  // A file holding only whitespace is reported as empty, not as a JSON error.
  if (AllSpace(view)) {
    error = Tr("%s: the file is empty", name);
    return nullptr;
  }
  const auto cancelled = [&] {
    error = Tr("%s: the load was cancelled", name);
    return nullptr;
  };
  // The watch is asked before parsing begins, with the text's size given as both progress and
  // total.
  if (watch.Stop(TS_STANDIN_LOAD_PARSING, text.size(), text.size())) return cancelled();
  auto model = std::make_unique<Model>();
  // The loader is built before the document, so it outlives it: Finish runs after the document is
  // gone.
  Loader loader(*model, name, watch);
  {
    // The document is parsed into a document of its own, so that the
    // parser's index of the text goes with the parser, and the text right
    // after it: only the parsed document is alive while the model is read.
    dom::document document;
    dom::element root;
    simdjson::error_code code = simdjson::SUCCESS;
    {
      dom::parser parser;
      // The parser is sized for this text, with kMaxJsonDepth as its depth limit.
      code = parser.allocate(view.size(), kMaxJsonDepth);
      // The false tells simdjson not to copy the text, since the padded_string already carries the
      // padding it needs.
      if (code == simdjson::SUCCESS)
        code = parser.parse_into_document(document, text.data() + skip, view.size(), false)
                   .get(root);
    }
    if (code != simdjson::SUCCESS) {
      // DiagnoseJson scans the text again for a line and column; when it finds nothing, simdjson's
      // own message is used.
      JsonProblem problem = DiagnoseJson(view, kMaxJsonDepth);
      if (problem.what.empty())
        error = name + ": " + simdjson::error_message(code);
      else
        error = name + ":" + std::to_string(problem.line) + ":" + std::to_string(problem.column) +
                ": " + problem.what;
      return nullptr;
    }
    // The text is freed once the parse succeeds, before the model is built.
    text = simdjson::padded_string();
    if (watch.Stop(TS_STANDIN_LOAD_BUILDING, 0, 0)) return cancelled();
    // Load runs while the document is alive, because the path's steps point into its keys.
    if (!loader.Load(root)) {
      error = loader.Error();
      return nullptr;
    }
  }
  if (!loader.Finish()) {
    error = loader.Error();
    return nullptr;
  }
  // On success, error is emptied.
  error.clear();
  return model;
}

}  // namespace

std::unique_ptr<Model> LoadModelText(std::string_view text, const std::string& name,
                                     std::string& error) {
  try {
    // Copies the text into a padded buffer that simdjson can read past the end of.
    simdjson::padded_string padded(text);
    // A failed allocation can show as a null buffer as well as an exception, so both are handled.
    if (padded.data() == nullptr) {
      error = Tr("%s: out of memory", name);
      return nullptr;
    }
    // Text loads use a default-constructed LoadWatch.
    return Parse(std::move(padded), name, error, LoadWatch{});
  } catch (const std::bad_alloc&) {
    error = Tr("%s: out of memory", name);
    return nullptr;
  }
}

bool TransformWithinRange(const Transform& transform) {
  const double* m = transform.m;
  // A weight of 0 is treated as 1 rather than divided by.
  const double weight = m[15] != 0 ? std::fabs(m[15]) : 1.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double* c = m + 4 * axis;
    // The length of each of the first three columns, and each translation component, must stay in
    // range once divided by the weight; a weight of 2 halves both before the comparison. Negated,
    // so NaN fails too.
    if (!(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / weight <= kMaxModelNumber)) return false;
    if (!(std::fabs(m[12 + axis]) / weight <= kMaxModelNumber)) return false;
  }
  return true;
}

// Chooses the message by file type, with a general one for any other kind.
static std::string NotRegularFile(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) return Tr("%s: is a directory, not a model file", path);
  if (S_ISFIFO(mode)) return Tr("%s: is a FIFO (named pipe), not a model file", path);
  if (S_ISSOCK(mode)) return Tr("%s: is a socket, not a model file", path);
  if (S_ISCHR(mode) || S_ISBLK(mode)) return Tr("%s: is a device, not a model file", path);
  return Tr("%s: is no regular file, not a model file", path);
}

int OpenRegularFile(const std::string& path, std::uint64_t& size, std::string& error) {
  // Not blocking in the open itself: a FIFO without a writer would wait for
  // one for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved before stat, which may change it.
    const int reason = errno;
    // When stat fails, or finds a regular file, the open's own reason is given.
    struct stat info {};
    // A socket cannot be opened at all; say what it is.
    error = ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)
                ? NotRegularFile(path, info.st_mode)
                : Tr("%s: cannot open: %s", path, std::strerror(reason));
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = Tr("%s: cannot read: %s", path, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  // The descriptor came from the path itself, so fstat tells what was actually opened.
  if (!S_ISREG(info.st_mode)) {
    error = NotRegularFile(path, info.st_mode);
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // By here the file is known to be regular and its descriptor is blocking again; st_size is its
  // size at this moment.
  size = static_cast<std::uint64_t>(info.st_size);
  // The caller owns the returned descriptor and must close it.
  return fd;
}

std::unique_ptr<Model> LoadModelFile(const std::string& path, std::string& error, const LoadWatch& watch) {
  std::uint64_t size = 0;
  const int fd = OpenRegularFile(path, size, error);
  if (fd < 0) return nullptr;
  // Checked before anything is allocated.
  if (size > kMaxModelFileBytes) {
    ::close(fd);
    error = Tr("%s: the file holds %s bytes; model files larger than 4 GiB (%s bytes) are not read", path, size,
               kMaxModelFileBytes);
    return nullptr;
  }
  // Read through a stream with its buffer, both freed once the text is read:
  // the few kilobytes they leave free below the text decide how the blocks
  // freed after the parse are reused. Without them an export of a million
  // faces peaks a third higher (1.0 GB rather than 750 MB).
  std::FILE* file = ::fdopen(fd, "rb");
  // Once fdopen succeeds, fclose closes the descriptor too; only a failed fdopen needs close.
  if (!file) {
    error = Tr("%s: cannot read: %s", path, std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  try {
    std::fseek(file, 0, SEEK_END);  // gives the stream its buffer
    std::rewind(file);
    // The size is fixed from fstat, so a file that grew since is read only up to that size.
    simdjson::padded_string padded(static_cast<std::size_t>(size));
    if (padded.data() == nullptr) {
      std::fclose(file);
      error = Tr("%s: out of memory: the file's %s bytes do not fit", path, size);
      return nullptr;
    }
    // In pieces, to tell how far the read got and to stop when asked.
    constexpr std::size_t kPiece = std::size_t{8} << 20;
    int failure = 0;
    bool stopped = false;
    for (std::size_t at = 0; failure == 0 && !stopped; at += kPiece) {
      // Stop is asked before each 8 MiB piece and once more after the last, with at clamped to
      // size: a 20 MiB file asks at 0, 8, 16 and 20 MiB. An empty file asks once, at 0.
      stopped = watch.Stop(TS_STANDIN_LOAD_READING, std::min<std::uint64_t>(at, size), size);
      if (at >= padded.size()) break;
      // Reads by offset through the stream's descriptor; the stream itself is kept only for its
      // buffer.
      failure = ReadAt(::fileno(file), padded.data() + at, std::min(kPiece, padded.size() - at),
                       static_cast<off_t>(at));
    }
    // The stream is closed before parsing, however the read ended.
    std::fclose(file);
    if (stopped) {
      error = Tr("%s: the load was cancelled", path);
      return nullptr;
    }
    if (failure != 0) {
      error = Tr("%s: cannot read: %s", path,
                 failure == kEndedEarly ? _("the file changed while read") : std::strerror(failure));
      return nullptr;
    }
    std::unique_ptr<Model> model = Parse(std::move(padded), path, error, watch);
    if (model) {
      const std::size_t slash = path.find_last_of('/');
      // folder keeps the trailing slash, or is empty for a bare file name, so FindImageFile can
      // join it directly to file names.
      model->folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    return model;
  } catch (const std::bad_alloc&) {
    // Only the parse allocates with exceptions, and the file is closed by then.
    error = Tr("%s: out of memory", path);
    return nullptr;
  }
}

}  // namespace tessary
