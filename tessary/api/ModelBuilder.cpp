/*
 * Builds model descriptions in memory and turns them into the model file's JSON text. The
 * Transform helpers fill column-major 4x4 matrices. EntitiesDesc shares vertices by exact position
 * through a map from coordinates to index, so faces and edges built from the same points name the
 * same indices. ModelBuilder only appends to the ModelDesc it owns, and ToJson and Save hand that
 * to WriteModelJson. WriteModelJson writes materials, layers, definitions, root entities, camera
 * and scenes in that order, through a local Writer that appends every token to one string and
 * leaves out many fields that are empty or false.
 */
#include "ModelBuilder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>

#include "tessary/text/Translate.h"

namespace tessary {

// Fills the translation column (elements 12 to 14 of the column-major array) of a default
// Transform; every other element keeps what Transform's own initializer gives it.
Transform Translation(double x, double y, double z) {
  Transform t;
  t.m[12] = x;
  t.m[13] = y;
  t.m[14] = z;
  return t;
}

// The factors go on the diagonal, at elements 0, 5 and 10.
Transform Scaling(double x, double y, double z) {
  Transform t;
  t.m[0] = x;
  t.m[5] = y;
  t.m[10] = z;
  return t;
}

// Column 0 becomes (c, s) and column 1 becomes (-s, c), so 90 degrees turns the x axis towards +y;
// the cosine of 90 degrees comes out as a tiny nonzero value, because pi / 2 is not exact in
// double.
Transform RotationZ(double degrees) {
  const double pi = 3.14159265358979323846;
  double c = std::cos(degrees * pi / 180), s = std::sin(degrees * pi / 180);
  Transform t;
  t.m[0] = c;
  t.m[1] = s;
  t.m[4] = -s;
  t.m[5] = c;
  return t;
}

// Element (row, col) sits at col * 4 + row, so each sum runs a row of a against a column of b. The
// result transforms a point by b first, then by a: Translation(1, 0, 0) * Scaling(2, 2, 2) maps
// (1, 0, 0) to (2, 0, 0) and then to (3, 0, 0).
Transform operator*(const Transform& a, const Transform& b) {
  Transform r;
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[k * 4 + row] * b.m[col * 4 + k];
      r.m[col * 4 + row] = sum;
    }
  return r;
}

// The exact coordinates are looked up in vertexIndex_, offering the next free index. emplace
// inserts only when the key is new, so a repeated point returns the index it got first and
// vertices never gains a duplicate. Keys compare as doubles, so 0.0 and -0.0 meet at one vertex,
// while points that differ only by rounding stay apart.
Index EntitiesDesc::Vertex(const Vec3& p) {
  auto [it, added] = vertexIndex_.emplace(std::make_tuple(p.x, p.y, p.z),
                                          static_cast<Index>(vertices.size()));
  if (added) vertices.push_back(p);
  return it->second;
}

FaceDesc& EntitiesDesc::AddFace(const std::vector<Vec3>& outer,
                                const std::vector<std::vector<Vec3>>& holes) {
  // faces is a deque, so this reference stays valid while Vertex grows the vertices vector below
  // and while later faces are added.
  FaceDesc& face = faces.emplace_back();
  for (const Vec3& p : outer) face.outer.push_back(Vertex(p));
  // Each hole becomes one inner loop, in the order given.
  for (const auto& hole : holes) {
    std::vector<Index>& loop = face.inner.emplace_back();
    for (const Vec3& p : hole) loop.push_back(Vertex(p));
  }
  return face;
}

FaceDesc& EntitiesDesc::AddBox(const Vec3& a, const Vec3& b) {
  // For each axis, p picks b's coordinate when the flag is 1 and a's when it is 0, so p(0, 0, 0)
  // is a and p(1, 1, 1) is b.
  auto p = [&](int x, int y, int z) {
    return Vec3{x ? b.x : a.x, y ? b.y : a.y, z ? b.z : a.z};
  };
  // With b above a on every axis, each face's corners run so that its normal points away from the
  // box; the corners are shared through Vertex, so neighbouring faces meet at the same vertices.
  AddFace({p(0, 0, 0), p(0, 1, 0), p(1, 1, 0), p(1, 0, 0)});  // bottom, -z
  AddFace({p(0, 0, 0), p(1, 0, 0), p(1, 0, 1), p(0, 0, 1)});  // -y
  AddFace({p(1, 0, 0), p(1, 1, 0), p(1, 1, 1), p(1, 0, 1)});  // +x
  AddFace({p(1, 1, 0), p(0, 1, 0), p(0, 1, 1), p(1, 1, 1)});  // +y
  AddFace({p(0, 1, 0), p(0, 0, 0), p(0, 0, 1), p(0, 1, 1)});  // -x
  return AddFace({p(0, 0, 1), p(1, 0, 1), p(1, 1, 1), p(0, 1, 1)});  // top, +z
}

// Both ends go through Vertex, so an edge over points that a face already uses names the same
// indices, and the loader can match it with that face's edge.
EdgeDesc& EntitiesDesc::AddEdge(const Vec3& a, const Vec3& b) {
  EdgeDesc& edge = edges.emplace_back();
  edge.a = Vertex(a);
  edge.b = Vertex(b);
  return edge;
}

GroupDesc& EntitiesDesc::AddGroup(const std::string& name, const Transform& transform) {
  GroupDesc& group = groups.emplace_back();
  group.name = name;
  group.transform = transform;
  return group;
}

// The definition is stored by name and written as a string, so it must match the name of a
// DefinitionDesc for the loader to resolve it.
InstanceDesc& EntitiesDesc::AddInstance(const std::string& definition, const Transform& transform,
                                        const std::string& name) {
  InstanceDesc& instance = instances.emplace_back();
  instance.definition = definition;
  instance.transform = transform;
  instance.name = name;
  return instance;
}

ImageDesc& EntitiesDesc::AddImage(const std::string& file, double width, double height,
                                  const Transform& transform) {
  ImageDesc& image = images.emplace_back();
  image.file = file;
  image.width = width;
  image.height = height;
  image.transform = transform;
  return image;
}

// Only name and colour are set; type and the texture fields keep their MaterialDesc defaults, so
// the material is written as a plain colour.
MaterialDesc& ModelBuilder::AddMaterial(const std::string& name, TSColor color) {
  MaterialDesc& m = model_.materials.emplace_back();
  m.name = name;
  m.color = color;
  return m;
}

// The colour keeps its default. The writer emits a "texture" object for any type other than
// TSMaterialType_Colored, and the loader refuses an empty texture file.
MaterialDesc& ModelBuilder::AddTexturedMaterial(const std::string& name, const std::string& file,
                                                double width, double height, TSMaterialType type) {
  MaterialDesc& m = model_.materials.emplace_back();
  m.name = name;
  m.type = type;
  m.textureFile = file;
  m.textureWidth = width;
  m.textureHeight = height;
  return m;
}

LayerDesc& ModelBuilder::AddLayer(const std::string& name, bool visible,
                                  const std::string& material) {
  LayerDesc& l = model_.layers.emplace_back();
  l.name = name;
  l.visible = visible;
  l.material = material;
  return l;
}

DefinitionDesc& ModelBuilder::AddDefinition(const std::string& name) {
  DefinitionDesc& d = model_.definitions.emplace_back();
  d.name = name;
  return d;
}

SceneDesc& ModelBuilder::AddScene(const std::string& name, const Camera& camera, bool useCamera) {
  SceneDesc& s = model_.scenes.emplace_back();
  s.name = name;
  s.camera = camera;
  s.useCamera = useCamera;
  return s;
}

std::string ModelBuilder::ToJson() const { return WriteModelJson(model_); }

bool ModelBuilder::Save(const std::string& path, std::string* error) const {
  // The whole text is built first, so the file is only created or truncated once the text exists.
  std::string text = ToJson();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    if (error) *error = Tr("%s: cannot create: %s", path, std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose is evaluated before ok, so the file is closed even after a short write; a failing close
  // counts as a failure too.
  ok = std::fclose(file) == 0 && ok;
  // One message serves both failures; errno is read after both calls.
  if (!ok && error) *error = Tr("%s: cannot write: %s", path, std::strerror(errno));
  return ok;
}

namespace {

// Appends JSON tokens to out without checking structure: callers place the brackets themselves,
// and Field and WriteArray keep the comma rules through a first flag that the caller owns.
class Writer {
 public:
  std::string out;

  // to_chars with no format gives the shortest text that reads back to the same double, e.g. 0.1
  // as "0.1" and 2 as "2"; 32 bytes hold any such text.
  void Number(double v) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    out.append(buffer, end);
  }
  // A double that must read back as a double, not a whole number.
  void Real(double v) {
    // start marks where this number begins, so the search looks only at its own characters: 3
    // becomes "3.0", while 0.5 and 1e+20 stay as written.
    std::size_t start = out.size();
    Number(v);
    // The loader's ParseAttributes tries a whole number before a double, so a bare 3 would come
    // back as Int32.
    if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
  }
  void Integer(long long v) { out += std::to_string(v); }
  // Escapes the quote, the backslash and the control bytes below 0x20, using named escapes for
  // newline, tab and carriage return; every other byte, UTF-8 sequences included, is copied as it
  // is.
  void String(std::string_view s) {
    out += '"';
    for (char c : s) {
      unsigned char u = static_cast<unsigned char>(c);
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\t') out += "\\t";
      else if (c == '\r') out += "\\r";
      else if (u < 0x20) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
        out += buffer;
      } else {
        out += c;
      }
    }
    out += '"';
  }
  void Key(std::string_view key) {
    String(key);
    out += ": ";
  }
  void Bool(bool b) { out += b ? "true" : "false"; }
  // The channels are written as integers in red, green, blue, alpha order, the four-element form
  // that the loader's GetColor reads.
  void Color(const TSColor& c) {
    out += '[';
    Integer(c.red), out += ", ", Integer(c.green), out += ", ", Integer(c.blue), out += ", ",
        Integer(c.alpha);
    out += ']';
  }
  void Vec(const Vec3& v) {
    out += '[';
    Number(v.x), out += ", ", Number(v.y), out += ", ", Number(v.z);
    out += ']';
  }
  void Indices(const std::vector<Index>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      Integer(v[i]);
    }
    out += ']';
  }
  // All 16 elements are written in storage order, column by column, which is the order the loader
  // reads back.
  void Matrix(const Transform& t) {
    out += '[';
    for (int i = 0; i < 16; ++i) {
      if (i) out += ", ";
      Number(t.m[i]);
    }
    out += ']';
  }
  // Two spaces per level.
  void Indent(int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

  // Separator before the next field of an object written on one line.
  void Field(bool& first, std::string_view key) {
    if (!first) out += ", ";
    first = false;
    Key(key);
  }
};

bool IsIdentity(const Transform& t) {
  return std::memcmp(t.m, Transform{}.m, sizeof t.m) == 0;
}

// All six camera fields are always written, on one line.
void WriteCamera(Writer& w, const Camera& c) {
  bool first = true;
  w.out += '{';
  w.Field(first, "eye"), w.Vec(c.eye);
  w.Field(first, "target"), w.Vec(c.target);
  w.Field(first, "up"), w.Vec(c.up);
  w.Field(first, "perspective"), w.Bool(c.perspective);
  w.Field(first, "fov"), w.Number(c.fov);
  w.Field(first, "height"), w.Number(c.height);
  w.out += '}';
}

void WriteAttributes(Writer& w, bool& first, const std::vector<AttributeDesc>& attributes) {
  // An empty list writes nothing, not even the key, so the caller's first flag stays as it was.
  if (attributes.empty()) return;
  w.Field(first, "attributes");
  w.out += '{';
  // Attributes of one dictionary are grouped under it, dictionaries in order
  // of first appearance.
  std::vector<std::string> names;
  // A linear search over the names found so far; each dictionary is then written in one pass over
  // all the attributes.
  for (const AttributeDesc& a : attributes)
    if (std::find(names.begin(), names.end(), a.dictionary) == names.end())
      names.push_back(a.dictionary);
  for (std::size_t d = 0; d < names.size(); ++d) {
    if (d) w.out += ", ";
    w.Key(names[d]);
    w.out += '{';
    bool firstEntry = true;
    for (const AttributeDesc& a : attributes) {
      // Entries keep their list order within a dictionary, and a key given twice is written twice.
      if (a.dictionary != names[d]) continue;
      w.Field(firstEntry, a.key);
      switch (a.value.type) {
        case ValueType::Bool: w.Bool(a.value.b); break;
        case ValueType::Int32: w.Integer(a.value.i); break;
        // Real keeps a whole-valued double such as 2.0 from reading back as an Int32.
        case ValueType::Double: w.Real(a.value.d); break;
        case ValueType::String: w.String(a.value.s); break;
        // A Value of any other type is written as null, which the loader's ParseAttributes
        // refuses.
        default: w.out += "null"; break;
      }
    }
    w.out += '}';
  }
  w.out += '}';
}

// Each corner is written as [u, v, q], with q always included.
void WriteUVQ(Writer& w, const std::vector<TSUVQ>& uvq) {
  w.out += '[';
  for (std::size_t i = 0; i < uvq.size(); ++i) {
    if (i) w.out += ", ";
    w.out += '[';
    w.Number(uvq[i].u), w.out += ", ", w.Number(uvq[i].v), w.out += ", ", w.Number(uvq[i].q);
    w.out += ']';
  }
  w.out += ']';
}

void WriteEntities(Writer& w, const EntitiesDesc& e, int depth);

// Writes ",\n" before the key unless first is set, then puts each item on its own line at depth +
// 1. An empty container writes nothing and leaves first unchanged; item writes only the value.
template <class Container, class Item>
void WriteArray(Writer& w, bool& first, std::string_view key, const Container& items, int depth,
                Item item) {
  if (items.empty()) return;
  if (!first) w.out += ",\n";
  first = false;
  w.Indent(depth);
  w.Key(key);
  w.out += "[\n";
  bool firstItem = true;
  for (const auto& x : items) {
    if (!firstItem) w.out += ",\n";
    firstItem = false;
    w.Indent(depth + 1);
    item(x);
  }
  w.out += '\n';
  w.Indent(depth);
  w.out += ']';
}

void WriteEntities(Writer& w, const EntitiesDesc& e, int depth) {
  w.out += "{\n";
  bool first = true;
  // The arrays come in a fixed order, each present one separated from the previous through first.
  // When all six are empty, the object is an opening brace, a blank line and the closing brace.
  WriteArray(w, first, "vertices", e.vertices, depth + 1, [&](const Vec3& v) { w.Vec(v); });
  WriteArray(w, first, "faces", e.faces, depth + 1, [&](const FaceDesc& f) {
    bool f1 = true;
    w.out += '{';
    // outer is always written, even when it is empty; inner and the other fields are written only
    // when they hold something.
    w.Field(f1, "outer"), w.Indices(f.outer);
    if (!f.inner.empty()) {
      w.Field(f1, "inner");
      w.out += '[';
      for (std::size_t i = 0; i < f.inner.size(); ++i) {
        if (i) w.out += ", ";
        w.Indices(f.inner[i]);
      }
      w.out += ']';
    }
    if (!f.front.empty()) w.Field(f1, "front"), w.String(f.front);
    if (!f.back.empty()) w.Field(f1, "back"), w.String(f.back);
    if (!f.layer.empty()) w.Field(f1, "layer"), w.String(f.layer);
    // hidden, like the edge flags below, is written only when true.
    if (f.hidden) w.Field(f1, "hidden"), w.Bool(true);
    if (!f.frontUVQ.empty()) w.Field(f1, "frontUVQ"), WriteUVQ(w, f.frontUVQ);
    if (!f.backUVQ.empty()) w.Field(f1, "backUVQ"), WriteUVQ(w, f.backUVQ);
    w.out += '}';
  });
  WriteArray(w, first, "edges", e.edges, depth + 1, [&](const EdgeDesc& edge) {
    bool f1 = true;
    w.out += '{';
    // The two ends are written as a list, built as a temporary vector for Indices.
    w.Field(f1, "v"), w.Indices({edge.a, edge.b});
    if (edge.soft) w.Field(f1, "soft"), w.Bool(true);
    if (edge.smooth) w.Field(f1, "smooth"), w.Bool(true);
    if (edge.hidden) w.Field(f1, "hidden"), w.Bool(true);
    // The colour is optional, and an unset one writes no key at all; the loader also accepts null
    // for it.
    if (edge.color) w.Field(f1, "color"), w.Color(*edge.color);
    if (!edge.layer.empty()) w.Field(f1, "layer"), w.String(edge.layer);
    w.out += '}';
  });
  WriteArray(w, first, "groups", e.groups, depth + 1, [&](const GroupDesc& g) {
    bool f1 = true;
    w.out += '{';
    if (!g.name.empty()) w.Field(f1, "name"), w.String(g.name);
    // A transform is written only when it differs from the default.
    if (!IsIdentity(g.transform)) w.Field(f1, "transform"), w.Matrix(g.transform);
    if (!g.layer.empty()) w.Field(f1, "layer"), w.String(g.layer);
    if (!g.material.empty()) w.Field(f1, "material"), w.String(g.material);
    if (g.hidden) w.Field(f1, "hidden"), w.Bool(true);
    // Attributes come before "entities", on the group's own line.
    WriteAttributes(w, f1, g.attributes);
    w.Field(f1, "entities");
    // The nested list is written at depth + 2, the indent of the group item itself, so its closing
    // brace lines up with the item.
    WriteEntities(w, g.entities, depth + 2);
    w.out += '}';
  });
  WriteArray(w, first, "instances", e.instances, depth + 1, [&](const InstanceDesc& i) {
    bool f1 = true;
    w.out += '{';
    if (!i.name.empty()) w.Field(f1, "name"), w.String(i.name);
    // definition is always written, as the name that AddInstance stored.
    w.Field(f1, "definition"), w.String(i.definition);
    if (!IsIdentity(i.transform)) w.Field(f1, "transform"), w.Matrix(i.transform);
    if (!i.layer.empty()) w.Field(f1, "layer"), w.String(i.layer);
    if (!i.material.empty()) w.Field(f1, "material"), w.String(i.material);
    if (i.hidden) w.Field(f1, "hidden"), w.Bool(true);
    WriteAttributes(w, f1, i.attributes);
    w.out += '}';
  });
  WriteArray(w, first, "images", e.images, depth + 1, [&](const ImageDesc& i) {
    bool f1 = true;
    w.out += '{';
    w.Field(f1, "file"), w.String(i.file);
    // Width and height are written as given; the loader refuses values that are not above 0.
    w.Field(f1, "width"), w.Number(i.width);
    w.Field(f1, "height"), w.Number(i.height);
    if (!IsIdentity(i.transform)) w.Field(f1, "transform"), w.Matrix(i.transform);
    if (!i.layer.empty()) w.Field(f1, "layer"), w.String(i.layer);
    if (i.hidden) w.Field(f1, "hidden"), w.Bool(true);
    w.out += '}';
  });
  w.out += '\n';
  w.Indent(depth);
  w.out += '}';
}

}  // namespace

// Writes the top level one indent deep: format and version first (the loader refuses any other
// format and any version but 1), then units, rendering options, the optional arrays, entities,
// camera and the optional scenes.
std::string WriteModelJson(const ModelDesc& model) {
  // Both tables are indexed by the enum's numeric value; they hold the names that the loader
  // accepts.
  static const char* kUnits[] = {"inches", "feet", "millimeters", "centimeters", "meters"};
  static const char* kTypes[] = {"color", "textured", "colorizedTexture"};
  Writer w;
  w.out += "{\n  \"format\": \"tsym\",\n  \"version\": 1,\n  \"units\": ";
  int units = static_cast<int>(model.units);
  // A unit outside 0 to 4 is written as "inches" rather than indexing past the table.
  w.String(units >= 0 && units <= 4 ? kUnits[units] : "inches");
  w.out += ",\n  \"renderingOptions\": {";
  const RenderingOptions& r = model.rendering;
  bool first = true;
  w.Field(first, "DisplayColorByLayer"), w.Bool(r.displayColorByLayer);
  w.Field(first, "EdgeDisplayMode"), w.Integer(r.edgeDisplayMode);
  w.Field(first, "EdgeColorMode"), w.Integer(r.edgeColorMode);
  w.Field(first, "FaceFrontColor"), w.Color(r.faceFrontColor);
  w.Field(first, "FaceBackColor"), w.Color(r.faceBackColor);
  w.Field(first, "ForegroundColor"), w.Color(r.foregroundColor);
  // The rendering options are written even when all of them hold defaults.
  w.out += "}";
  // Marks that the object already has fields, so whichever array comes next writes its ",\n"
  // separator.
  first = false;
  WriteArray(w, first, "materials", model.materials, 1, [&](const MaterialDesc& m) {
    bool f1 = true;
    w.out += '{';
    w.Field(f1, "name"), w.String(m.name);
    int type = static_cast<int>(m.type);
    // A type outside 0 to 2 is written as "color".
    w.Field(f1, "type"), w.String(type >= 0 && type <= 2 ? kTypes[type] : "color");
    w.Field(f1, "color"), w.Color(m.color);
    // Opacity is written only when it is used or differs from 1, and both keys then go together.
    if (m.useOpacity || m.opacity != 1.0) {
      w.Field(f1, "opacity"), w.Number(m.opacity);
      w.Field(f1, "useOpacity"), w.Bool(m.useOpacity);
    }
    // Every type other than a plain colour gets a texture object; the loader requires one for
    // those types and refuses it for a plain colour.
    if (m.type != TSMaterialType_Colored) {
      w.Field(f1, "texture");
      bool f2 = true;
      w.out += '{';
      w.Field(f2, "file"), w.String(m.textureFile);
      w.Field(f2, "width"), w.Number(m.textureWidth);
      w.Field(f2, "height"), w.Number(m.textureHeight);
      w.out += '}';
    }
    w.out += '}';
  });
  WriteArray(w, first, "layers", model.layers, 1, [&](const LayerDesc& l) {
    bool f1 = true;
    w.out += '{';
    w.Field(f1, "name"), w.String(l.name);
    w.Field(f1, "visible"), w.Bool(l.visible);
    if (!l.material.empty()) w.Field(f1, "material"), w.String(l.material);
    w.out += '}';
  });
  WriteArray(w, first, "definitions", model.definitions, 1, [&](const DefinitionDesc& d) {
    bool f1 = true;
    w.out += '{';
    w.Field(f1, "name"), w.String(d.name);
    w.Field(f1, "entities");
    // A definition's entities are written at depth 2, the indent of the definition item in the
    // top-level array.
    WriteEntities(w, d.entities, 2);
    w.out += '}';
  });
  // entities and camera are always written, so their separators need no flag; first is already
  // false for the scenes array that follows.
  w.out += ",\n  \"entities\": ";
  WriteEntities(w, model.entities, 1);
  w.out += ",\n  \"camera\": ";
  WriteCamera(w, model.camera);
  WriteArray(w, first, "scenes", model.scenes, 1, [&](const SceneDesc& s) {
    bool f1 = true;
    w.out += '{';
    w.Field(f1, "name"), w.String(s.name);
    w.Field(f1, "useCamera"), w.Bool(s.useCamera);
    w.Field(f1, "camera"), WriteCamera(w, s.camera);
    w.out += '}';
  });
  w.out += "\n}\n";
  // Moves the text out instead of copying it.
  return std::move(w.out);
}

}  // namespace tessary
